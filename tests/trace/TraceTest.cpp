// Packet traces: the writer's file, and traces of real zvcli runs against zvsim decoded by
// tshark with the dissector tools/wireshark/zv.lua.
#include "CliRunner.h"
#include "PacketTrace.h"
#include "SimFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <QRegularExpression>

#include <arpa/inet.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include "FileLimits.h"

#include <gtest/gtest.h>

namespace {

using Rows = QList<QStringList>;

// Used both by Tshark's -X option and by reading the tables in the dissector's source.
QString DissectorPath()
{
    return QStringLiteral(ZV_SOURCE_DIR "/tools/wireshark/zv.lua");
}

// tshark with the dissector, isolated from the user's own Wireshark configuration and plugins.
class Tshark {
public:
    // findExecutable gives an empty path when tshark is not on PATH, and available() reports
    // exactly that.
    Tshark() : program_(QStandardPaths::findExecutable("tshark")) {}
    bool available() const { return !program_.isEmpty(); }

    // One row per packet with the given fields (several occurrences joined by ',').
    Rows fields(const QString &trace, const QStringList &names, const QString &filter = {})
    {
        // Requests tab-separated fields, all occurrences of a field joined by ','. A field that
        // repeats in one packet, such as the extra discovery addresses, therefore comes back as
        // one cell.
        QStringList args{"-n", "-r", trace, "-T", "fields", "-E", "separator=/t", "-E", "occurrence=a",
                         "-E", "aggregator=,"};
        // -Y is a display filter, so only matching packets produce rows.
        if (!filter.isEmpty())
            args << "-Y" << filter;
        for (const QString &n : names)
            args << "-e" << n;
        Rows rows;
        // SkipEmptyParts applies only to lines. Splitting a row on tabs keeps empty cells, so
        // column indexes match `names` even when a field is absent.
        for (const QString &line : run(args).split(u'\n', Qt::SkipEmptyParts))
            rows << line.split(u'\t');
        return rows;
    }
    // The full packet details.
    QString details(const QString &trace) { return run({"-n", "-r", trace, "-V"}); }
    QString errors() const { return err_; }

private:
    QString run(QStringList args)
    {
        // The dissector is loaded for this run only and put ahead of the caller's arguments.
        args = QStringList{"-X", "lua_script:" + DissectorPath()} + args;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // HOME and XDG_CONFIG_HOME point into a private temporary directory, so the user's own
        // profile and personal plugins do not take part in decoding.
        env.insert("HOME", home_.path());
        env.insert("XDG_CONFIG_HOME", home_.filePath("config"));
        p.setProcessEnvironment(env);
        p.start(program_, args);
        // Waits at most 60 seconds. err_ is overwritten on every run, so errors() describes only
        // the latest call.
        p.waitForFinished(60000);
        err_ = QString::fromUtf8(p.readAllStandardError());
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    QString program_;
    // Lives as long as the Tshark object, and every run in it shares the same empty home.
    QTemporaryDir home_;
    QString err_;
};

// r.value(column) gives an empty string for a short row, so a row with fewer columns counts as a
// non-match instead of going out of range.
int count(const Rows &rows, int column, const QString &value)
{
    int n = 0;
    for (const QStringList &r : rows)
        n += r.value(column) == value ? 1 : 0;
    return n;
}

// A reader's boot loader, a controller with its own LAN port and a converter.
class TraceRun : public ::testing::Test {
protected:
    // Every TraceRun test decodes with tshark, so without it each test is skipped rather than
    // failed.
    void SetUp() override
    {
        if (!tshark.available())
            GTEST_SKIP() << "tshark is not installed (scripts/setup.sh installs it)";
    }
    // Device A at `a` has controllers on buses 1 and 2, plus optional faults and one optional
    // reader. Device B at `b` has one controller on bus 7 and four extra addresses, which give its
    // discovery reply the long form checked in the search test.
    void startSite(const QJsonObject &faults = {}, const QJsonObject &reader = {})
    {
        QJsonObject devA{{"ip", a},
                         {"mac", "00-03-FF-00-00-01"},
                         {"controllers", QJsonArray{SimController("00-03-FF-00-00-01", 1),
                                                    SimController("00-03-FF-00-00-02", 2)}},
                         {"faults", faults}};
        if (!reader.isEmpty())
            devA["readers"] = QJsonArray{reader};
        const QJsonObject devB{{"ip", b},
                               {"mac", "00-03-FF-00-00-09"},
                               {"extraIps", QJsonArray{"10.0.0.1", "0.0.0.0", "0.0.0.0", "0.0.0.0"}},
                               {"controllers", QJsonArray{SimController("00-03-FF-00-00-07", 7)}}};
        ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{devA, devB}}}));
    }
    // Writes the bytes into the test's temporary directory and returns the full path, for use as a
    // firmware argument.
    QString file(const QString &name, const QByteArray &bytes)
    {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    }
    // Every packet decoded, and no datagram malformed, unknown or a Lua error.
    void expectClean(const QString &trace)
    {
        // Column order matters: 0 is the frame number, 1 the kind, 2 malformed, 3 expert
        // severities and 4 the Lua error.
        const Rows rows = tshark.fields(trace, {"frame.number", "zv.kind", "_ws.malformed", "_ws.expert.severity",
                                                "_ws.lua.error"});
        ASSERT_FALSE(rows.isEmpty()) << tshark.errors().toStdString();
        for (const QStringList &r : rows) {
            EXPECT_FALSE(r.value(1).isEmpty()) << "frame " << r.value(0).toStdString() << " not decoded";
            EXPECT_NE(r.value(1), "unknown") << "frame " << r.value(0).toStdString();
            EXPECT_TRUE(r.value(2).isEmpty()) << "frame " << r.value(0).toStdString() << " malformed";
            EXPECT_TRUE(r.value(4).isEmpty()) << "frame " << r.value(0).toStdString() << " Lua error";
            // Notes (retransmissions) are fine; warnings and errors are not.
            for (const QString &s : r.value(3).split(u',', Qt::SkipEmptyParts))
                EXPECT_LT(s.toUInt(), 0x00600000u) << "frame " << r.value(0).toStdString() << " expert " << s.toStdString();
        }
        // Catches Lua problems that tshark prints on stderr rather than in a packet field.
        EXPECT_FALSE(tshark.errors().contains("Lua")) << tshark.errors().toStdString();
    }

    Tshark tshark;
    QTemporaryDir dir;
    SimSiteRunner sim;
    // Device A at `a` takes the controllers, faults and reader; device B at `b` has the extra
    // addresses.
    const QString a = SimAddress(2);
    const QString b = SimAddress(3);
};

// The buffer holds 4 + imageSize bytes. The flash test expects the transferred image bytes to
// total imageSize, so the four leading bytes are not counted as image data. The pattern changes
// byte to byte, so blocks differ from one another.
QByteArray controllerFile(int imageSize)
{
    QByteArray f(4 + imageSize, '\0');
    for (int i = 0; i < f.size(); ++i)
        f[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    return f;
}

}  // namespace

TEST_F(TraceRun, SearchWithControllersIsDecodedAndEveryAcknowledgementMatched)
{
    startSite();
    const QString trace = dir.filePath("search.pcapng");
    // --trace goes before the command here and after it in the second run; both positions must be
    // accepted.
    const CliRun r = RunZvcli({"--trace", trace, "search", "--ip", a, "--controllers", "--keys"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Обмен записан в файл: " + trace)) << r.err.toStdString();
    const CliRun r2 = RunZvcli({"search", "--ip", b, "--trace", dir.filePath("long.pcapng")});
    ASSERT_EQ(r2.exitCode, 0) << r2.err.toStdString();

    expectClean(trace);
    const Rows rows = tshark.fields(trace, {"zv.kind", "ip.src", "udp.srcport", "ip.dst", "udp.dstport",
                                            "zv.disc.mac", "zv.disc.sum_ok", "zv.ack.of", "zv.can.serial"});
    ASSERT_GE(rows.size(), 10);
    EXPECT_EQ(rows[0][0], "discovery request");
    EXPECT_EQ(rows[0][3], a);
    EXPECT_EQ(rows[0][4], "5001");
    EXPECT_EQ(rows[0][1], "127.0.0.1");  // the address the kernel sends from towards a
    EXPECT_EQ(rows[1][0], "discovery reply");
    EXPECT_EQ(rows[1][1], a);
    EXPECT_EQ(rows[1][4], rows[0][2]);  // back to the engine's port
    EXPECT_EQ(rows[1][5], "00-03-FF-00-00-01");
    // The dissector's byte-sum check on the reply passes.
    EXPECT_EQ(rows[1][6], "1");
    const int acks = count(rows, 0, "acknowledgement");
    EXPECT_GE(acks, 8);  // identification twice, then three information commands per controller
    for (const QStringList &r : rows)
        if (r[0] == "acknowledgement") {
            // Each acknowledgement must point back to the datagram it answers.
            EXPECT_FALSE(r[7].isEmpty()) << "unmatched acknowledgement";
        }
    QStringList serials;
    for (const QStringList &r : rows)
        if (!r[8].isEmpty())
            serials << r[8];
    EXPECT_TRUE(serials.contains("00-00-01") && serials.contains("00-00-02")) << serials.join(' ').toStdString();

    // The long discovery reply: its four further addresses.
    const Rows longReply = tshark.fields(dir.filePath("long.pcapng"), {"zv.disc.extra_ip"}, "zv.kind == \"discovery reply\"");
    ASSERT_EQ(longReply.size(), 1);
    EXPECT_EQ(longReply[0][0], "10.0.0.1,0.0.0.0,0.0.0.0,0.0.0.0");
}

TEST_F(TraceRun, FlashWithALostAcknowledgementShowsTheRetransmissionAndOneImageEnd)
{
    // The simulator drops the first acknowledgement, so the first block must be sent again.
    startSite(QJsonObject{{"ackDropFirst", 1}});
    const int image = 700;
    const QString trace = dir.filePath("flash.pcapng");
    const CliRun r = RunZvcli({"flash", "--firmware", file("c.bin", controllerFile(image)), a + "=2", "--no-verify", "--trace", trace});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    expectClean(trace);
    const Rows rows = tshark.fields(trace, {"frame.number", "zv.fw.block", "zv.fw.pos", "zv.fw.count",
                                            "zv.can.retransmission_of", "zv.ack.of", "zv.kind", "zv.can.seq",
                                            "zv.fw.page"});
    // The first block lost its acknowledgement: it went again with the same sequence number.
    ASSERT_GE(rows.size(), 2);
    // The second frame is the retransmission. It points to the first frame's number and reuses its
    // sequence number.
    EXPECT_EQ(rows[1][4], rows[0][0]);
    EXPECT_EQ(rows[1][7], rows[0][7]);
    int retransmissions = 0, imageEnds = 0, pageStarts = 0;
    for (const QStringList &r : rows) {
        retransmissions += r[4].isEmpty() ? 0 : 1;
        // Only original sends are counted, so a retransmitted image end would not count twice.
        if (r[1] == "image end" && r[4].isEmpty()) {
            ++imageEnds;
            // For example, a last block at position 690 with count 10 ends at 700, the image size.
            EXPECT_EQ(r[2].toInt() + r[3].toInt(), image);  // the last image byte
        }
        pageStarts += r[1] == "page start" && r[4].isEmpty() ? 1 : 0;
        if (r[6] == "acknowledgement") {
            EXPECT_FALSE(r[5].isEmpty()) << "unmatched acknowledgement in frame " << r[0].toStdString();
        }
    }
    EXPECT_EQ(retransmissions, 1);
    EXPECT_EQ(imageEnds, 1);
    EXPECT_EQ(pageStarts, 3);  // pages 0, 1 and 2
    // The acknowledgement names the retransmission, the datagram that drew it.
    EXPECT_EQ(rows[2][5], rows[1][0]);
    // Every block's position follows from the blocks before it: the image bytes add up.
    int bytes = 0;
    // Summing the counts of original blocks must give the image size exactly; any gap or overlap
    // in positions would change the total.
    for (const QStringList &r : rows)
        if (!r[1].isEmpty() && r[4].isEmpty())
            bytes += r[3].toInt();
    EXPECT_EQ(bytes, image);
}

TEST_F(TraceRun, ReaderTransferDecodesTheBootMessagesAndFlagsTheCorruptedFrame)
{
    // The reader on channel 0 corrupts the reply to block 1, which drives the repeated block-1
    // request checked below.
    startSite({}, QJsonObject{{"chan", 0}, {"type", 11}, {"fw", "3.5"}, {"badCrcAtBlock", 1}});
    const QString trace = dir.filePath("reader.pcapng");
    const CliRun r = RunZvcli({"--trace", trace, "flash-readers", "--firmware", file("r.bin", QByteArray(100, 'r')),
                               "--channels", "0", "--link-quality", "5", "--no-verify", a + "=1"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    const Rows rows = tshark.fields(trace, {"frame.number", "zv.kind", "zv.rbus.what", "zv.rdr.block",
                                            "zv.rbus.crc_b_ok", "_ws.expert.message", "zv.rdr.model", "_ws.malformed"});
    ASSERT_GE(rows.size(), 14) << tshark.errors().toStdString();
    QStringList requests;
    for (const QStringList &row : rows)
        if (row[1] == "RBus relay request")
            requests << row[2];
    // The reader is asked whether it is there first. The reply with the spoilt CRC is not
    // taken: block 1 goes out again.
    EXPECT_EQ(requests, (QStringList{"reader information", "enter boot loader", "write block 0, 32 bytes", "write block 1, 32 bytes",
                                     "write block 1, 32 bytes", "write block 2, 32 bytes", "write block 3, 4 bytes", "leave boot loader",
                                     "reader information"}));
    int bad = 0;
    for (const QStringList &row : rows) {
        EXPECT_TRUE(row[7].isEmpty()) << "frame " << row[0].toStdString() << " malformed";
        // "0" in crc_b_ok marks the single reply whose CRC-B failed, and it must be the reply to
        // block 1.
        if (row[4] == "0") {
            ++bad;
            EXPECT_EQ(row[1], "RBus relay reply");
            EXPECT_EQ(row[3], "1");
            EXPECT_TRUE(row[5].contains("CRC-B is wrong")) << row[5].toStdString();
        }
    }
    EXPECT_EQ(bad, 1);
    EXPECT_EQ(count(rows, 1, "RBus relay closing"), 2);
    EXPECT_EQ(count(rows, 6, "RD-B2"), 2);
    EXPECT_EQ(count(rows, 2, "enter boot loader: acknowledged"), 1);
    EXPECT_EQ(count(rows, 2, "write block: block 3 block accepted"), 1);
}

// Datagrams that fit no rule: the dissector flags them and never fails.
TEST_F(TraceRun, MalformedDatagramsAreExpertInfoNeverALuaError)
{
    // The trace is written directly through TPacketTrace, with no zvcli or simulator, so each
    // datagram is exactly the bytes given here.
    const QString trace = dir.filePath("odd.pcapng");
    TPacketTrace t;
    QString error;
    ASSERT_TRUE(t.Start(trace, error)) << error.toStdString();
    auto put = [&](bool out, const QByteArray &bytes, uint32_t wire = 0) {
        TTracedDatagram d;
        d.timeUs = TPacketTrace::NowUs();
        d.outgoing = out;
        d.localAddr = 0x7F000001;
        d.localPort = 40000;
        d.peerAddr = 0x7F100002;
        d.peerPort = 5001;
        d.originalLength = wire ? wire : static_cast<uint32_t>(bytes.size());
        d.bytes = bytes;
        t.Record(d);
    };
    QByteArray relay(40, '\0');
    relay[0] = '\xAA';
    relay[2] = '\x0B';
    // The header claims more than the 40 bytes present, which gives frame 1 its expected length
    // message.
    relay[3] = 50;  // a frame longer than the datagram
    put(true, relay);
    QByteArray reply(40, '\0');
    reply[2] = '\x8B';  // error reply, len 3, CRCs wrong
    reply[3] = 3;
    reply[4] = 11;
    put(false, reply);
    QByteArray can(16, '\0');
    can[0] = 9;
    can[2] = 12;  // data length above 8
    can[3] = '\x80';
    put(true, can);
    put(false, QByteArray::fromHex("0a000100"));  // acknowledges nothing in the trace
    // Thirty bytes of 0x01 add up to 30, so the byte-sum check fails.
    QByteArray disc(30, '\x01');                   // byte sum 30
    put(false, disc);
    // All zeros except the last byte, so the sum is 1 and fails the same check as the previous
    // datagram.
    QByteArray settings(42, '\0');
    settings[41] = 1;
    put(true, settings);
    // Seven bytes fit no datagram kind, which the dissector reports as "No datagram of 7 bytes".
    put(false, QByteArray::fromHex("01020304050607"));
    // 16 bytes are captured out of 40 on the wire, which triggers the "cut short" note.
    put(false, QByteArray(16, '\x11'), 40);  // cut short in the trace
    t.Stop();
    // Each of the eight Record calls became one packet.
    ASSERT_EQ(t.Written(), 8);

    const Rows rows = tshark.fields(trace, {"frame.number", "_ws.expert.message", "_ws.lua.error"});
    ASSERT_EQ(rows.size(), 8) << tshark.errors().toStdString();
    // Listed per frame in recording order. Each text only has to appear in the frame's expert
    // messages, and one frame may need several.
    const QStringList expected[] = {
        {"Frame of 54 bytes in 38"}, {"CRC-A is wrong", "CRC-B is wrong", "ERROR CS BLOCK"},
        {"Data length above 8"},      {"No datagram with sequence number 10"},
        {"Byte sum is not 0"},        {"Byte sum is not 0"},
        {"No datagram of 7 bytes"},   {"cut short"},
    };
    for (int i = 0; i < rows.size(); ++i) {
        for (const QString &e : expected[i])
            EXPECT_TRUE(rows[i].value(1).contains(e)) << "frame " << i + 1 << ": " << rows[i].value(1).toStdString();
        EXPECT_TRUE(rows[i].value(2).isEmpty()) << "frame " << i + 1 << " Lua error";
    }
    EXPECT_FALSE(tshark.errors().contains("Lua")) << tshark.errors().toStdString();
    // -V renders every packet in full, which can surface a Lua error that the field output does
    // not show.
    EXPECT_FALSE(tshark.details(trace).contains("Lua Error"));
}

// The writer alone: what it leaves on disk and how it fails.
TEST(PacketTraceWriter, FileHoldsTheHeadThenOneBlockPerDatagramWithValidHeaders)
{
    QTemporaryDir dir;
    TPacketTrace t;
    QString error;
    ASSERT_TRUE(t.Start(dir.filePath("w.pcapng"), error));
    TTracedDatagram d;
    d.timeUs = 1'700'000'000'123'456;
    d.outgoing = true;
    d.localAddr = 0x7F000001;
    d.localPort = 40000;
    d.peerAddr = 0x7F000002;
    d.peerPort = 5001;
    d.bytes = "ZV";
    d.originalLength = 2;
    t.Record(d);
    t.Stop();
    EXPECT_EQ(t.Written(), 1);
    QFile f(dir.filePath("w.pcapng"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    const QByteArray head = TPacketTrace::FileHead();
    ASSERT_TRUE(all.startsWith(head));
    // The file is exactly the head followed by the block built with second argument 0.
    EXPECT_EQ(all.mid(head.size()), TPacketTrace::PacketBlock(d, 0));

    const QByteArray block = TPacketTrace::PacketBlock(d, 7);
    // Reads four bytes at the offset in host order, the byte order in which these block fields are
    // compared.
    const auto u32 = [&](int at) {
        uint32_t v;
        std::memcpy(&v, block.constData() + at, 4);
        return v;
    };
    EXPECT_EQ(u32(0), 6u);                   // enhanced packet block
    EXPECT_EQ(u32(4), uint32_t(block.size()));
    // The 64-bit microsecond time is split into high then low 32 bits.
    EXPECT_EQ(u32(12), uint32_t(d.timeUs >> 32));
    EXPECT_EQ(u32(16), uint32_t(d.timeUs & 0xFFFFFFFF));
    EXPECT_EQ(u32(20), 30u);                 // 20 + 8 + 2 bytes captured
    // The IP packet starts after the block's 28 header bytes and is 30 bytes long: 20 IP, 8 UDP
    // and 2 payload.
    const QByteArray ip = block.mid(28, 30);
    // 0x001e is the total length of 30. The identification 0x0007 is the block's second argument.
    // Then come DF, TTL 0x40 and protocol 0x11 (UDP). The checksum bytes are copied from the block
    // and checked by the sum below.
    EXPECT_EQ(ip.left(12).toHex(), "4500001e000740004011" + ip.mid(10, 2).toHex());
    EXPECT_EQ(ip.mid(12, 8).toHex(), "7f0000017f000002");
    // Header checksums: the one's-complement sum over each checks to 0xFFFF.
    auto sum = [](const QByteArray &b) {
        uint32_t s = 0;
        for (int i = 0; i + 1 < b.size(); i += 2)
            s += uint8_t(b[i]) << 8 | uint8_t(b[i + 1]);
        if (b.size() % 2)
            s += uint8_t(b.back()) << 8;
        while (s >> 16)
            s = (s & 0xFFFF) + (s >> 16);
        return s;
    };
    EXPECT_EQ(sum(ip.left(20)), 0xFFFFu);
    // The UDP pseudo-header: source and destination, then a zero byte, protocol 0x11 and the UDP
    // length 0x000a (8 + 2).
    const QByteArray pseudo = ip.mid(12, 8) + QByteArray::fromHex("0011000a");
    EXPECT_EQ(sum(pseudo + ip.mid(20)), 0xFFFFu);
    // 0x9c40 is port 40000 and 0x1389 is port 5001. An outgoing datagram has the local end as its
    // source.
    EXPECT_EQ(ip.mid(20, 8).toHex(), "9c401389000a" + ip.mid(26, 2).toHex());
    EXPECT_EQ(ip.mid(28), "ZV");
}

TEST(PacketTraceWriter, UnwritableFileIsRefusedAndAFullDiskEndsTheTraceWithOneLine)
{
    TPacketTrace t;
    QString error;
    // A missing directory makes Start fail with an error text and leaves the trace off.
    EXPECT_FALSE(t.Start("/nonexistent-folder/t.pcapng", error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(t.IsOn());
    t.Record(TTracedDatagram{});  // nothing happens

    // /dev/full opens for writing but every write fails, so Start succeeds and Record fails.
    if (!QFile::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    std::atomic<int> lines{0};
    QString line;
    t.setErrorProc([&](const QString &l) {
        line = l;
        ++lines;
    });
    ASSERT_TRUE(t.Start("/dev/full", error));
    for (int i = 0; i < 1000; ++i) {
        TTracedDatagram d;
        d.bytes = QByteArray(16, 'x');
        t.Record(d);
    }
    t.Stop();
    // A thousand failing records give exactly one error line.
    EXPECT_EQ(lines.load(), 1);
    EXPECT_TRUE(line.startsWith("Запись обмена в файл остановлена: ")) << line.toStdString();
    EXPECT_FALSE(t.IsOn());
}

namespace {

// The blocks of a pcapng file: how many packet blocks, and whether the file ends where a
// block ends (never inside one).
struct Blocks {
    // `whole` is false when the data ends inside a block or a block header is not valid.
    int packets = 0;
    bool whole = true;
};
// Steps from block to block using each block's total length at offset 4. Only type 6, the enhanced
// packet block, counts as a packet.
Blocks walk(const QByteArray &file)
{
    Blocks b;
    qsizetype at = 0;
    while (at < file.size()) {
        uint32_t type = 0, length = 0;
        // Fewer than 12 bytes left cannot hold a block, so the file ends inside one.
        if (file.size() - at < 12)
            return Blocks{b.packets, false};
        std::memcpy(&type, file.constData() + at, 4);
        std::memcpy(&length, file.constData() + at + 4, 4);
        // A block length below 12, not a multiple of 4, or running past the end of the data marks
        // the file as cut.
        if (length < 12 || length % 4 != 0 || at + length > file.size())
            return Blocks{b.packets, false};
        b.packets += type == 6 ? 1 : 0;
        at += length;
    }
    return b;
}

}  // namespace

// A write cut short ends the trace with the file cut back to its last whole block, and the
// count says what it holds.
TEST(PacketTraceWriter, AWriteCutShortLeavesWholeBlocksOnlyAndCountsThem)
{
    TTracedDatagram d;
    d.outgoing = true;
    d.localAddr = 0x7F000001;
    d.peerAddr = 0x7F000002;
    d.peerPort = 5001;
    d.bytes = QByteArray(16, 'x');
    d.originalLength = 16;
    const qsizetype head = TPacketTrace::FileHead().size();
    // Every record uses the same `d`, so each block has the same size and the offsets in the cases
    // are simple multiples.
    const qsizetype block = TPacketTrace::PacketBlock(d, 0).size();
    const struct {
        const char *where;
        qsizetype limit;
        int packets;
    } cases[] = {
        {"inside the head", head / 2, 0},
        {"inside the 11th block", head + 10 * block + block / 2, 10},
        {"at the end of the 10th block", head + 10 * block, 10},
    };
    for (const auto &c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath("t.pcapng");
        TPacketTrace t;
        std::atomic<int> lines{0};
        t.setErrorProc([&](const QString &) { ++lines; });
        QString error;
        {
            // The file-size limit is held only inside these braces, which cover Start, the 50
            // records and Stop, so reading the file back afterwards is not limited.
            const FileSizeLimit limit(static_cast<rlim_t>(c.limit));
            ASSERT_TRUE(t.Start(path, error)) << error.toStdString();
            for (int i = 0; i < 50; ++i)
                t.Record(d);
            t.Stop();
        }
        const QByteArray file = FileContents(path);
        const Blocks b = walk(file);
        EXPECT_TRUE(b.whole) << c.where;
        EXPECT_EQ(b.packets, c.packets) << c.where;
        EXPECT_EQ(t.Written(), c.packets) << c.where;
        // The limit inside the 11th block leaves head + 10 * block bytes. A limit inside the head
        // leaves an empty file, not a partial head.
        EXPECT_EQ(file.size(), c.packets == 0 ? 0 : head + c.packets * block) << c.where;
        // Even at the exact end of the 10th block, the 11th write fails, and that failure gives
        // exactly one line.
        EXPECT_EQ(lines.load(), 1) << c.where;
    }
}

// zvcli on a full disk: the operation succeeds, the trace ends with a line, and the count
// it gives is the number of packets the file holds, each whole.
TEST(PacketTraceCli, TraceOnAFullDiskHoldsWholePacketsAsManyAsReported)
{
    if (QStandardPaths::findExecutable("unshare").isEmpty())
        GTEST_SKIP() << "unshare is not installed";
    SimSiteRunner sim;
    const QString a = SimAddress(5);
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{QJsonObject{
                                          {"ip", a}, {"mac", "00-03-FF-00-00-05"},
                                          {"controllers", QJsonArray{SimController("00-03-FF-00-05-01", 1)}}}}}}));
    QTemporaryDir dir;
    QFile fw(dir.filePath("c.bin"));
    ASSERT_TRUE(fw.open(QIODevice::WriteOnly));
    fw.write(controllerFile(6000));  // far more packets than 64 KiB hold
    fw.close();
    QDir().mkpath(dir.filePath("small"));
    // The tmpfs exists only in unshare's private mount namespace, so the trace is copied out
    // before the namespace goes away. If the mount fails, exit 77 leaves no rc file.
    const QString script = R"(
mount -t tmpfs -o size=64k zvtest "$1/small" || exit 77
"$2" flash --no-verify --journal - --firmware "$1/c.bin" --trace "$1/small/t.pcapng" "$3" > /dev/null 2> "$1/err"
echo $? > "$1/rc"
cp "$1/small/t.pcapng" "$1/t.pcapng"
)";
    QProcess p;
    // The script's $1 is the temporary directory, $2 the zvcli path and $3 the controller target.
    p.start("unshare", {"-m", "sh", "-c", script, "sh", dir.path(), BuiltProgram("zvcli"), a + "=1"});
    ASSERT_TRUE(p.waitForFinished(120000));
    // Without rc the script stopped before zvcli ran, so the environment, not zvcli, is what
    // failed.
    if (!QFile::exists(dir.filePath("rc")))
        GTEST_SKIP() << "no private mount namespace with a tmpfs: " << p.readAllStandardError().toStdString();
    const QString err = QString::fromUtf8(FileContents(dir.filePath("err")));
    EXPECT_EQ(FileContents(dir.filePath("rc")).trimmed(), "0") << err.toStdString();
    EXPECT_TRUE(err.contains("Запись обмена в файл остановлена")) << err.toStdString();
    const QRegularExpression said("Обмен записан в файл: .*\\(пакетов: (\\d+)\\)");
    const QRegularExpressionMatch m = said.match(err);
    ASSERT_TRUE(m.hasMatch()) << err.toStdString();
    const Blocks b = walk(FileContents(dir.filePath("t.pcapng")));
    EXPECT_TRUE(b.whole);
    EXPECT_GT(b.packets, 100);
    // The packet count zvcli prints must equal the whole packet blocks actually left in the file.
    EXPECT_EQ(m.captured(1).toInt(), b.packets);
}

TEST(PacketTraceCli, TraceFileThatCannotBeWrittenCostsALineNotTheCommand)
{
    SimSiteRunner sim;
    const QString a = SimAddress(4);
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{QJsonObject{{"ip", a}, {"mac", "00-03-FF-00-00-04"}}}}}));
    // The search must still succeed and print its JSON on stdout even though the trace cannot be
    // created.
    const CliRun r = RunZvcli({"search", "--ip", a, "--trace", "/nonexistent-folder/t.pcapng", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("не удалось создать файл записи обмена")) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("00-03-FF-00-00-04"));
    // --trace with no file name is a usage error, with exit code 2.
    EXPECT_EQ(RunZvcli({"search", "--trace"}).exitCode, 2);
}

// The dissector installed for one user: Wireshark's tools load it without -X.
TEST(PacketTraceDissector, PersonalInstallIsLoadedByTshark)
{
    const QString tshark = QStandardPaths::findExecutable("tshark");
    if (tshark.isEmpty())
        GTEST_SKIP() << "tshark is not installed (scripts/setup.sh installs it)";
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A private HOME keeps the install script away from the real user's plugin directory.
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    QProcess install;
    install.setProcessEnvironment(env);
    install.start("bash", {ZV_SOURCE_DIR "/tools/wireshark/install-personal.sh"});
    ASSERT_TRUE(install.waitForFinished(60000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
    EXPECT_TRUE(QFile::exists(home.filePath(".local/lib/wireshark/plugins/zv.lua")))
        << install.readAllStandardOutput().toStdString();
    QProcess protocols;
    protocols.setProcessEnvironment(env);
    protocols.start(tshark, {"-G", "protocols"});
    ASSERT_TRUE(protocols.waitForFinished(60000));
    // No -X is passed here, so the protocol can appear in -G protocols only if tshark loaded the
    // personally installed plugin.
    EXPECT_TRUE(protocols.readAllStandardOutput().contains("Zorvan controller protocol\tZV\tzv\n"));
}
