#pragma once

// Shared pieces of the end-to-end tests: the expected request texts, written
// out by hand in the order the tool writes JSON keys, and runs of the tool
// against the scripted fake agent.

#include "testsupport.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

namespace E2E {

const QString agentSocket = QStringLiteral("/tmp/cfipc0");
const QByteArray undefinedCommand = "Undefined command. Call 'tarnwell-cli help' to get help\n";

// A newly built field record naming the field; "T" stands for the update time.
inline QByteArray newField(const QByteArray& name)
{
    return "{\"advancedSettings\":{},\"attributeId\":null,\"attributeName\":\"" + name
           + "\",\"attributeScope\":\"\",\"attributeType\":\"\",\"entityType\":\"\",\"scriptPermission\":\"\","
             "\"updateTime\":T,\"value\":null,\"valueId\":null,\"valueOptions\":[]}";
}

inline QByteArray fieldRequest(const QByteArray& cmd, const QByteArray& name, const QByteArray& token = "")
{
    return "{\"cmd\":\"" + cmd + "\",\"cmdParams\":[],\"fields\":[" + newField(name)
           + "],\"res\":0,\"secureChainToken\":\"" + token + "\"}";
}

inline QByteArray documentRequest(const QByteArray& cmd, const QByteArray& attribute, const QByteArray& document,
                                  const QByteArray& templateId, const QByteArray& templateName)
{
    return "{\"cdFields\":[{\"attribute\":" + newField(attribute)
           + ",\"instance\":{\"created\":false,\"id\":\"\",\"name\":\"" + document + "\",\"template\":{\"id\":\""
           + templateId + "\",\"name\":\"" + templateName + "\"}}}],\"cmd\":\"" + cmd
           + "\",\"cmdParams\":[],\"res\":0,\"secureChainToken\":\"\"}";
}

inline QByteArray listRequest(const QByteArray& cmd, const QByteArray& params = "", const QByteArray& token = "")
{
    return "{\"cmd\":\"" + cmd + "\",\"cmdParams\":[" + params + "],\"res\":0,\"secureChainToken\":\"" + token
           + "\"}";
}

// The request with each update time replaced by "T", or an explanation when a
// time lies outside [from, to] (seconds since the epoch).
inline QByteArray withoutUpdateTimes(const QByteArray& raw, qint64 from, qint64 to)
{
    static const QRegularExpression time(QStringLiteral("\"updateTime\":(-?[0-9]+)"));
    QString text = QString::fromUtf8(raw);
    QRegularExpressionMatch match;
    int offset = 0;
    while ((match = time.match(text, offset)).hasMatch()) {
        const qint64 seconds = match.captured(1).toLongLong();
        if (seconds < from || seconds > to)
            return "update time " + match.captured(1).toUtf8() + " is not the time of the run in " + raw;
        text.replace(match.capturedStart(1), match.capturedLength(1), QStringLiteral("T"));
        offset = match.capturedStart(1) + 1;
    }
    return text.toUtf8();
}

// One run of the tool against a fake agent on /tmp/cfipc0 that answers with
// the scripted replies; requests holds what the agent received, update times
// replaced by "T", bytes left over at a connection's close marked "incomplete: ".
struct AgentRun
{
    TestSupport::RunResult result;
    QList<QByteArray> requests;
    bool agentStarted = false;
};

inline AgentRun runAgainstAgent(const QJsonArray& replies, const QStringList& arguments,
                                const QByteArray& stdinBytes = QByteArray(),
                                const std::optional<QString>& token = std::nullopt, int timeoutMs = 15000)
{
    AgentRun run;
    TestSupport::FakeAgent agent;
    run.agentStarted = agent.start(agentSocket, replies);
    if (!run.agentStarted)
        return run;
    const qint64 from = QDateTime::currentSecsSinceEpoch();
    run.result = TestSupport::runCli(arguments, stdinBytes, TestSupport::cliEnvironment(token), timeoutMs);
    const qint64 to = QDateTime::currentSecsSinceEpoch();
    for (const TestSupport::AgentRequest& entry : agent.log())
        run.requests.append((entry.incomplete ? "incomplete: " : "") + withoutUpdateTimes(entry.raw, from, to));
    return run;
}

inline QJsonObject send(const QByteArray& text)
{
    return QJsonObject{{QStringLiteral("send"), QString::fromUtf8(text)}};
}

} // namespace E2E
