#pragma once

// Shared pieces of the write-command tests: agent records and replies in the
// form the tool writes them back, and the comparison of logged requests.

#include "testsupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace WriteFixtures {

extern const QString envToken;      // VESKO_SECURE_CHAIN_TOKEN of every run
extern const QString agentToken;    // the token of a first reply
extern const qint64 agentUpdateTime;

// Put in place of "updateTime" in an expected record built new by the tool:
// the logged value must then lie within the run (TestSupport::withRunUpdateTimes).
extern const QString now;

// A field record as the tool writes it back (every key it writes, names in
// their final case).
QJsonObject field(const QString& name, const QString& type, const QJsonValue& value = QJsonValue::Null,
                  const QString& permission = QStringLiteral("READ_WRITE"),
                  const QJsonArray& scopes = QJsonArray{QStringLiteral("NODE")});
QJsonObject withValue(QJsonObject record, const QJsonValue& value);
QJsonObject with(QJsonObject object, const QString& key, const QJsonValue& value);
QJsonObject without(QJsonObject object, const QString& key);

// A documentation field: the record and its document.
QJsonObject docField(const QJsonObject& attribute, const QString& documentId = QStringLiteral("70"),
                     const QString& documentName = QStringLiteral("Main"),
                     const QString& templateId = QStringLiteral("7"),
                     const QString& templateName = QStringLiteral("Servers"), bool created = true);
QJsonObject docWithValue(QJsonObject element, const QJsonValue& value);

// A reply with res 0, an empty "cmdParams" and the given token, plus members.
QJsonObject reply(const QString& cmd, const QJsonObject& members = {},
                  const QString& token = agentToken);
QJsonObject failedReply(const QString& cmd, int res, const QString& errorText);

using TestSupport::closeConnection;
using TestSupport::requireIsolatedTmp;
using TestSupport::send;

// The first request of a command, built new by the tool: one record naming
// the field (update time "now"), the environment's token.
QJsonObject newFieldRequest(const QString& cmd, const QString& attributeName,
                            const QString& token = envToken);
QJsonObject newDocRequest(const QString& cmd, const QString& attributeName, const QString& documentName,
                          const QString& templateId, const QString& templateName,
                          const QString& token = envToken);

// A write as the tool must build it: the first reply with its operation
// replaced and listKey ("fields" or "cdFields") holding element alone.
QJsonObject writeFrom(const QJsonObject& firstReply, const QString& cmd, const QString& listKey,
                      const QJsonObject& element);

using Flow = TestSupport::AgentRun;

// One run of the tool against the fake agent, with the token in the environment.
// Check QTest::currentTestFailed() after.
void runFlow(Flow& flow, const QJsonArray& script, const QStringList& arguments,
             const QByteArray& stdinBytes = QByteArray(), const QString& token = envToken);

// Exact stdout, stderr and exit status.
void checkOutput(const Flow& flow, const QByteArray& out, const QByteArray& err, int exitCode);

// The logged requests, all complete and on the first connection, byte for
// byte the compact form of the expected ones; the first skip requests are
// counted but not compared.
void checkRequests(const Flow& flow, const QList<QJsonObject>& expected, int skip = 0);

// The "cmd" of each logged request, in order.
QStringList loggedCommands(const Flow& flow);

} // namespace WriteFixtures
