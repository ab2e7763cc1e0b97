// The tool's standard streams as a hostile caller or an unlucky operator
// leaves them: an input that cannot be read or never ends, outputs that are
// closed, full or a pipe nobody reads, and too little memory. Each fault ends
// with exit status 1 and at most one message, and the agent receives nothing
// when the input could not be read whole; every input that can be read is
// read and decoded as ever.

#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

using TestSupport::ChildSetup;
using TestSupport::send;

namespace {

// What one standard descriptor of the tool is.
enum class Stream {
    Usual,      // the support's default: a pipe holding the row's input, or a file
    Closed,
    Directory,  // "/"
    WriteOnly,  // /dev/null, open for writing only
    Empty,      // /dev/null
    Endless,    // /dev/zero
    Full,       // /dev/full
    Unread,     // a pipe whose reading end is closed
    Late,       // a non-blocking pipe, empty until "late" is written 300 ms on
    Backed,     // a non-blocking pipe, full until it is read 300 ms on
    Bound,      // a file of exactly 16 MiB
    OverBound,  // a file one byte longer
};

const qint64 inputBound = 16 * 1024 * 1024;

const QByteArray unreadableInput = "Unable to read standard input: ";
const QByteArray tooLong = "Unable to read standard input: the input is longer than 16 MiB\n";
const QByteArray unwritable = "Unable to write the result: ";
const QByteArray badDescriptor = "Bad file descriptor\n";
const QByteArray noSpace = "No space left on device\n";

const QStringList setFromInput{"set", "--stdin", "notes"};
const QStringList getNotes{"get", "notes"};

// An input of the bound's length whose value, once trimmed, is "x".
QByteArray spacesThenX(qint64 length)
{
    return QByteArray(int(length - 1), ' ') + 'x';
}

QByteArray writtenValue(const QByteArray& request)
{
    const QJsonObject object = QJsonDocument::fromJson(request).object();
    const QJsonObject field = object.value("fields").toArray().first().toObject();
    return TestSupport::compactJson(QJsonArray{field.value("value")});
}

} // namespace

Q_DECLARE_METATYPE(Stream)

class StreamsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void standardStreams_data();
    void standardStreams();
    void outOfMemory_data();
    void outOfMemory();

private:
    int openStream(Stream stream);
    bool setUp(std::optional<int>& descriptor, Stream stream);
    void closeOpened();

    QTemporaryDir m_dir;
    QString m_boundFile;
    QString m_overBoundFile;
    QList<int> m_opened;
    std::thread m_lateWriter;
    std::thread m_lateReader;
};

void StreamsTest::initTestCase()
{
    TestSupport::requireIsolatedTmp();
    QVERIFY(m_dir.isValid());
    m_boundFile = m_dir.filePath("bound");
    m_overBoundFile = m_dir.filePath("over-bound");
    for (const auto& [path, length] : {std::pair{m_boundFile, inputBound}, std::pair{m_overBoundFile, inputBound + 1}}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(spacesThenX(length)) == length);
    }
}

int StreamsTest::openStream(Stream stream)
{
    switch (stream) {
    case Stream::Directory: return ::open("/", O_RDONLY | O_CLOEXEC);
    case Stream::WriteOnly: return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    case Stream::Empty: return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    case Stream::Endless: return ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    case Stream::Full: return ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    case Stream::Bound: return ::open(QFile::encodeName(m_boundFile).constData(), O_RDONLY | O_CLOEXEC);
    case Stream::OverBound: return ::open(QFile::encodeName(m_overBoundFile).constData(), O_RDONLY | O_CLOEXEC);
    case Stream::Unread: {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return -1;
        ::close(ends[0]);
        return ends[1];
    }
    case Stream::Late: {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return -1;
        m_lateWriter = std::thread([end = ends[1]] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const bool written = ::write(end, "late", 4) == 4;
            ::close(end);
            (void)written;
        });
        return ends[0];
    }
    case Stream::Backed: {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return -1;
        const char filler[4096] = {};
        while (::write(ends[1], filler, sizeof filler) > 0) {
        }
        m_lateReader = std::thread([end = ends[0]] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            char bytes[4096];
            for (;;) {
                const ssize_t count = ::read(end, bytes, sizeof bytes);
                if (count == 0 || (count < 0 && errno != EAGAIN))
                    break;
                if (count < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ::close(end);
        });
        return ends[1];
    }
    case Stream::Usual:
    case Stream::Closed: break;
    }
    return -1;
}

// The descriptor the child receives, left unset for the support's default;
// false when it cannot be opened.
bool StreamsTest::setUp(std::optional<int>& descriptor, Stream stream)
{
    if (stream == Stream::Usual)
        return true;
    if (stream == Stream::Closed) {
        descriptor = TestSupport::closedDescriptor;
        return true;
    }
    descriptor = openStream(stream);
    if (*descriptor < 0)
        return false;
    m_opened.append(*descriptor);
    return true;
}

void StreamsTest::closeOpened()
{
    // the reading end stays open for a late writer still waiting
    if (m_lateWriter.joinable())
        m_lateWriter.join();
    // a late reader reads until the writing end closes
    for (int descriptor : m_opened)
        ::close(descriptor);
    m_opened.clear();
    if (m_lateReader.joinable())
        m_lateReader.join();
}

void StreamsTest::standardStreams_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<Stream>("in");
    QTest::addColumn<Stream>("out");
    QTest::addColumn<Stream>("err");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("stdoutBytes");
    QTest::addColumn<QByteArray>("stderrBytes");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QByteArray>("written"); // the value in the agent's last request, as JSON, when set

    const auto row = [](const char* name, const QStringList& arguments, Stream in, Stream out, Stream err,
                        int exitCode, const QByteArray& stdoutBytes, const QByteArray& stderrBytes, int requests,
                        const QByteArray& written = QByteArray(), const QByteArray& input = QByteArray()) {
        QTest::newRow(name) << arguments << input << in << out << err << exitCode << stdoutBytes << stderrBytes
                            << requests << written;
    };
    const Stream usual = Stream::Usual;

    row("input closed", setFromInput, Stream::Closed, usual, usual, 1, "", unreadableInput + badDescriptor, 0);
    row("input a directory", setFromInput, Stream::Directory, usual, usual, 1, "",
        unreadableInput + "Is a directory\n", 0);
    row("input open for writing only", setFromInput, Stream::WriteOnly, usual, usual, 1, "",
        unreadableInput + badDescriptor, 0);
    row("input through --pipe closed", {"set", "--pipe", "notes"}, Stream::Closed, usual, usual, 1, "",
        unreadableInput + badDescriptor, 0);
    row("input at its end at once", setFromInput, Stream::Empty, usual, usual, 0, "\n", "", 2, "[\"\"]");
    row("input non-blocking, written late", setFromInput, Stream::Late, usual, usual, 0, "\n", "", 2,
        "[\"late\"]");
    row("input closed, not read", getNotes, Stream::Closed, usual, usual, 0, "1234567\n", "", 1);

    row("input endless", setFromInput, Stream::Endless, usual, usual, 1, "", tooLong, 0);
    row("input of exactly 16 MiB", setFromInput, Stream::Bound, usual, usual, 0, "\n", "", 2, "[\"x\"]");
    row("input one byte over 16 MiB", setFromInput, Stream::OverBound, usual, usual, 1, "", tooLong, 0);

    // Decoded by the text stream's rules: the locale's UTF-8, a byte-order
    // mark, and a character split by the stream's reads of 16 KiB.
    row("input with UTF-8 mark", setFromInput, usual, usual, usual, 0, "\n", "", 2, "[\"grüß\"]",
        "\xef\xbb\xbfgr\xc3\xbc\xc3\x9f");
    row("input with UTF-16 mark", setFromInput, usual, usual, usual, 0, "\n", "", 2, "[\"hi\"]",
        QByteArray("\xff\xfeh\0i\0", 6));
    row("input not UTF-8", setFromInput, usual, usual, usual, 0, "\n", "", 2, "[\"a\xef\xbf\xbd" "b\"]",
        "a\xff" "b");
    row("input with a character across 16 KiB", setFromInput, usual, usual, usual, 0, "\n", "", 2, "[\"é\"]",
        QByteArray(16383, ' ') + "é");

    // The result of "get" is 8 bytes: the size of what an eventfd takes.
    row("output closed", getNotes, usual, Stream::Closed, usual, 1, "", unwritable + badDescriptor, 1);
    row("output full", getNotes, usual, Stream::Full, usual, 1, "", unwritable + noSpace, 1);
    row("output unread", getNotes, usual, Stream::Unread, usual, 1, "", "", 1);
    row("output non-blocking, read late", getNotes, usual, Stream::Backed, usual, 0, "", "", 1);
    row("output and error closed", getNotes, usual, Stream::Closed, Stream::Closed, 1, "", "", 1);
    row("output and error full", getNotes, usual, Stream::Full, Stream::Full, 1, "", "", 1);
    row("error closed, input closed", setFromInput, Stream::Closed, usual, Stream::Closed, 1, "", "", 0);
    row("-bits, output closed", {"-bits"}, usual, Stream::Closed, usual, 1, "", unwritable + badDescriptor, 0);
    row("-bits, output full", {"-bits"}, usual, Stream::Full, usual, 1, "", unwritable + noSpace, 0);
    row("help, output closed", {"help"}, usual, Stream::Closed, usual, 1, "", unwritable + badDescriptor, 0);
    row("help, output unread", {"help"}, usual, Stream::Unread, usual, 1, "", "", 0);
}

void StreamsTest::standardStreams()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(Stream, in);
    QFETCH(Stream, out);
    QFETCH(Stream, err);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, stdoutBytes);
    QFETCH(QByteArray, stderrBytes);
    QFETCH(int, requests);
    QFETCH(QByteArray, written);

    const QJsonObject notes = TestSupport::textField("notes", "old", 1);
    const QJsonArray script = arguments.first() == "set"
        ? QJsonArray{send(QJsonObject{{"cmd", "getinternal"}, {"res", 0}, {"fields", QJsonArray{notes}}}),
                     send(QJsonObject{{"cmd", "set"}, {"res", 0}, {"fields", QJsonArray{notes}}})}
        : QJsonArray{send(QByteArray(R"({"cmd":"get","res":0,"fields":[{"attributeType":"TEXT","value":"1234567"}]})"))};
    ChildSetup setup;
    const bool opened = setUp(setup.in, in) && setUp(setup.out, out) && setUp(setup.err, err);
    TestSupport::AgentRun run;
    if (opened)
        TestSupport::runAgainstAgent(run, script, arguments, input, std::nullopt, setup);
    closeOpened();
    QVERIFY2(opened, "a standard descriptor could not be opened");
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(run.result.signal, 0);
    QCOMPARE(run.result.exitCode, exitCode);
    QCOMPARE(run.result.out, stdoutBytes);
    QCOMPARE(run.result.err, stderrBytes);
    QCOMPARE(run.log.size(), requests);
    if (!written.isNull())
        QCOMPARE(writtenValue(run.log.last().raw), written);
    QVERIFY2(run.result.elapsedMs < TestSupport::promptMs, qPrintable(QString::number(run.result.elapsedMs)));
    // 16 MiB of input read, decoded and joined into the value, and no more
    if (!TestSupport::sanitizedBuild)
        QVERIFY2(run.result.maxRssKb < 96 * 1024, qPrintable(QString::number(run.result.maxRssKb)));
}

void StreamsTest::outOfMemory_data()
{
    QTest::addColumn<long>("limitKb");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("stderrBytes");
    QTest::addColumn<int>("lines");
    // The listing needs about 100 MB of address space, the tool's start 55 MB.
    QTest::newRow("no limit") << 0L << 0 << QByteArray() << 100000;
    QTest::newRow("75 MB") << 75000L << 1 << QByteArray("Out of memory\n") << 0;
}

// 100,000 documents: the allocation that fails lies in reading, parsing or
// rendering the reply, and in Qt's JSON parser it cannot be caught on its way up.
void StreamsTest::outOfMemory()
{
    QFETCH(long, limitKb);
    if (limitKb > 0 && TestSupport::sanitizedBuild)
        QSKIP("no address-space limit works under AddressSanitizer");
    QFETCH(int, exitCode);
    QFETCH(QByteArray, stderrBytes);
    QFETCH(int, lines);

    QByteArray reply = R"({"cmd":"instances","res":0,"instances":[)";
    for (int i = 0; i < 100000; ++i)
        reply += (i ? "," : "") + QByteArray(R"({"id":")") + QByteArray::number(1000 + i)
                 + R"(","name":"Document number )" + QByteArray::number(i) + "\"}";
    reply += "]}";
    ChildSetup setup;
    setup.addressSpaceKb = limitKb;
    TestSupport::AgentRun run;
    TestSupport::runAgainstAgent(run, QJsonArray{send(reply)}, {"documents", "Many"}, {}, std::nullopt, setup);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(run.result.signal, 0);
    QCOMPARE(run.result.exitCode, exitCode);
    QCOMPARE(run.result.err, stderrBytes);
    QCOMPARE(run.result.out.count('\n'), lines);
}

QTEST_GUILESS_MAIN(StreamsTest)
#include "tst_e2e_streams.moc"
