// Read commands against the stand-in agent serving a small data file.

#include "testsupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using TestSupport::RunResult;

class AgentSimTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TestSupport::requireIsolatedTmp();
        QVERIFY(m_dir.isValid());
        const QString data = m_dir.filePath(QStringLiteral("data.json"));
        // QFile::copy refuses to overwrite, which is no obstacle here because the temporary
        // directory is new. If TARNWELL_SOURCE_DIR is unset, the source path starts at /tests and
        // the failure shows up at this check.
        QVERIFY(QFile::copy(QString::fromLocal8Bit(qgetenv("TARNWELL_SOURCE_DIR"))
                                + QStringLiteral("/tests/e2e/agentsim-data.json"),
                            data));
        // A copy takes over the permissions of its source, so a read-only source tree would
        // otherwise yield a data file that its owner cannot write.
        QFile::setPermissions(data, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // The agent's own standard error becomes the failure message. A failure in initTestCase
        // makes QtTest skip the rows, so they never run without an agent.
        QVERIFY2(m_agent.start(data), m_agent.standardError().constData());
    }

    void cleanupTestCase() { QVERIFY(m_agent.stop()); }

    // The err column also decides the expected exit status: a row with error text expects 1, a row
    // without expects 0.
    void read_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("get text") << QStringList{"get", "AssetTag"} << QByteArray("AT-0001\n") << QByteArray();
        QTest::newRow("get read-only numeric") << QStringList{"get", "rack unit"} << QByteArray("12\n") << QByteArray();
        QTest::newRow("get write-only") << QStringList{"get", "secret"} << QByteArray()
                                        << QByteArray("Unable to read write-only attribute\n");
        QTest::newRow("get unknown") << QStringList{"get", "nosuch"} << QByteArray() << QByteArray("Undefined field\n");
        QTest::newRow("options") << QStringList{"options", "colour"} << QByteArray("blue=Blue\nred=Red\n")
                                 << QByteArray();
        // A field without options is no error: the result is an empty list, printed as a lone
        // newline, with status 0.
        QTest::newRow("options of a plain field") << QStringList{"options", "assettag"} << QByteArray("\n")
                                                  << QByteArray();
        QTest::newRow("templates") << QStringList{"templates"} << QByteArray("1=Servers\n7=Printers\n") << QByteArray();
        QTest::newRow("templates --ids") << QStringList{"templates", "--ids"} << QByteArray("1\n7\n") << QByteArray();
        QTest::newRow("templates --names") << QStringList{"templates", "--names"} << QByteArray("Servers\nPrinters\n")
                                           << QByteArray();
        QTest::newRow("documents by name") << QStringList{"documents", "Servers"}
                                           << QByteArray("11=Web Server\n12=DB Host\n") << QByteArray();
        QTest::newRow("documents by id, names") << QStringList{"documents", "--names", "7"} << QByteArray("Lobby\n")
                                                << QByteArray();
        // Without a template argument the documents of both templates are listed: 11 and 12 are
        // those of Servers, 71 is the one of Printers.
        QTest::newRow("documents of every template") << QStringList{"documents", "--ids"}
                                                     << QByteArray("11\n12\n71\n") << QByteArray();
        QTest::newRow("documentation get by document")
            << QStringList{"get", "Servers", "DB Host", "hostname"} << QByteArray("db-01\n") << QByteArray();
        // Two names mean template and attribute, three mean template, document and attribute. The
        // template may be given by id or by name, and "printers" finds "Printers", so case does
        // not matter.
        QTest::newRow("documentation get by template id") << QStringList{"get", "7", "model"} << QByteArray("X200\n")
                                                          << QByteArray();
        QTest::newRow("documentation get by template name")
            << QStringList{"get", "printers", "model"} << QByteArray("X200\n") << QByteArray();
        QTest::newRow("documentation get write-only") << QStringList{"get", "printers", "pin"} << QByteArray()
                                                      << QByteArray("Unable to read write-only attribute\n");
        // An unknown document is reported with the same text as an unknown field.
        QTest::newRow("documentation get unknown document")
            << QStringList{"get", "servers", "nosuch", "hostname"} << QByteArray() << QByteArray("Undefined field\n");
        QTest::newRow("org-options by document") << QStringList{"org-options", "servers", "Web Server", "environment"}
                                                 << QByteArray("dev=Development\nprod=Production\n") << QByteArray();
    }

    void read()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        const RunResult result = TestSupport::runCli(arguments);
        // Checked first, because a run that was cut off would otherwise be reported as a puzzling
        // difference in output.
        QVERIFY(!result.timedOut);
        QCOMPARE(result.out, out);
        QCOMPARE(result.err, err);
        // For example, "get secret" has error text and must exit with 1, while "options assettag"
        // prints just a newline, has no error text and must exit with 0.
        QCOMPARE(result.exitCode, err.isEmpty() ? 0 : 1);
    }

private:
    // Members are destroyed in reverse order, so the directory with the data file outlasts the
    // agent object declared after it.
    QTemporaryDir m_dir;
    TestSupport::AgentSim m_agent;
};

QTEST_GUILESS_MAIN(AgentSimTest)
#include "tst_e2e_agentsim.moc"
