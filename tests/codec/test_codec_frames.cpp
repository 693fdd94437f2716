// Text, file, information, scope, motion, I/O and bus frames and their
// replies, and what the codec variants do differently. Compiled once per
// variant library; rows differ where the variants do.

#include "recorder.h"
#include "testenv.h"

#include <QElapsedTimer>
#include <QtTest>

#include <functional>
#include <type_traits>

using testenv::hex;
using Mode = NProtocol_Client::TransmissionMode;
using Build = std::function<int32_t(Recorder&)>;

// Test columns carry their values through Qt's metatype system, so the two types used as columns
// besides Qt's own are declared here. The macro has to stand at global scope, outside the unnamed
// namespace, and ahead of the first QFETCH that uses the type.
Q_DECLARE_METATYPE(NProtocol_Client::TransmissionMode)
Q_DECLARE_METATYPE(Build)

namespace {

// These constants choose expected values at run time, where both branches compile in each library.
// Calls to builders that a variant lacks cannot be guarded this way and sit behind #if instead.
constexpr bool Full = NPROTOCOL_VARIANT == NPROTOCOL_FULL;
constexpr bool Small = NPROTOCOL_VARIANT == NPROTOCOL_SMALL;

// The framings that a body row is repeated in. ASCII is listed for the full variant only, because
// mode 2 makes a builder return 0 in the others, as variantFraming() shows.
QList<Mode> framings()
{
    if (Full)
        return {NProtocol_Client::TCP, NProtocol_Client::RTU, NProtocol_Client::ASCII};
    return {NProtocol_Client::TCP, NProtocol_Client::RTU};
}

// A request as the codec frames it: TCP and RTU like a reply, the ASCII-like
// framing with a CRC instead of the replies' LRC.
QByteArray frameRequest(Mode mode, const QByteArray& body, int32_t dataOffset)
{
    // The offset comes from the codec under test, so the helper can frame RTU with the address
    // byte in the full variant and without it in the smaller ones.
    if (mode != NProtocol_Client::ASCII)
        return frameReply(mode, body, dataOffset);
    // The CRC runs over the two lead bytes and the body, and is appended low byte first. It is
    // computed before the append, so it never covers itself. As it comes from the codec's own
    // calCRC, the rows built on it cannot reveal a wrong CRC algorithm; the literal RTU bytes in
    // variantFraming() serve that purpose.
    QByteArray frame = QByteArray(":\x01", 2) + body;
    const uint16_t crc = NProtocol_Client::calCRC(frame.constData(), int16_t(frame.size()));
    return frame.append(char(crc & 0xFF)).append(char(crc >> 8));
}

// The set-file-info request without a transfer-state query in every variant.
int32_t setFileInf(Recorder& c, NProtocol_Client::FileType type, int32_t channel, const char* name)
{
#if NPROTOCOL_VARIANT == NPROTOCOL_SMALL
    // The small variant has no fourth parameter, as HasQueryState asserts below, so the two calls
    // cannot share one line.
    return c.makeCmdSetFileInf(type, channel, name);
#else
    // With false the frame goes out under sub-code 01, which is also what the small variant sends.
    // With true it becomes 06, covered by the "SetFileInf query" row.
    return c.makeCmdSetFileInf(type, channel, name, false);
#endif
}

QByteArray repeated(char c, int n)
{
    return QByteArray(n, c);
}

// Compile-time checks of which members a variant has.
#define CNC_HAS(trait, expr)                                                                     \
    template <class T, class = void>                                                             \
    struct trait : std::false_type {};                                                           \
    template <class T>                                                                           \
    struct trait<T, std::void_t<decltype(expr)>> : std::true_type {};

// Each trait is false by default and turns true when its expression compiles for T, since void_t
// drops the specialisation otherwise. The expressions are never evaluated, so the null pointers
// and zeros in them are harmless. Commas are fine as long as they stay inside the parentheses of a
// call; a bare one would split the macro argument.
CNC_HAS(HasLastState, std::declval<T&>().lastState)
CNC_HAS(HasTransStateCallback, std::declval<T&>().cbGetFileTransState)
CNC_HAS(HasQueryState, std::declval<T&>().makeCmdSetFileInf(T::DncText, 0, nullptr, false))
CNC_HAS(HasRdVarListWithCode, std::declval<T&>().makeCmdRdVarList(QList<int32_t>(), 0))
CNC_HAS(HasRdVarListWithoutCode, std::declval<T&>().makeCmdRdVarList(QList<int32_t>()))
CNC_HAS(HasRdCountVars, std::declval<T&>().makeCmdRdCountVars(0, 0))
CNC_HAS(HasReadFile, std::declval<T&>().makeCmdOpenReadFile(nullptr))
CNC_HAS(HasScope, std::declval<T&>().makeCmdGetOscPoint(0, 0))
CNC_HAS(HasCncType, std::declval<T&>().makeCmdSetCncType(0, 0))
CNC_HAS(HasBinFile, std::declval<T&>().makeCmdBinFileWrite(QString()))
CNC_HAS(HasMotion, std::declval<T&>().makeCmdJogMotionV_Run(0, 0, 0, 0, 0))
CNC_HAS(HasBitLists, std::declval<T&>().makeCmdGetIbits(0, nullptr, 0))
CNC_HAS(HasLrc, T::calLRC(nullptr, 0))

using C = NProtocol_Client;
constexpr bool Reduced = NPROTOCOL_VARIANT == NPROTOCOL_REDUCED;
// A member that appears in or vanishes from a variant stops the build here, before a test runs.
// Update these lines together with the #if blocks below, which rely on the same split.
static_assert(HasLastState<C>::value == !Small && HasTransStateCallback<C>::value == !Small);
static_assert(HasQueryState<C>::value == !Small);
// The full variant must be given a code and the reduced one must not, so the code has no default
// value in the full variant. The small variant accepts neither call.
static_assert(HasRdVarListWithCode<C>::value == Full && HasRdVarListWithoutCode<C>::value == Reduced);
static_assert(HasRdCountVars<C>::value == Full && HasLrc<C>::value == Full);
static_assert(HasReadFile<C>::value == !Small && HasScope<C>::value == !Small);
static_assert(HasCncType<C>::value == Full && HasBinFile<C>::value == Full);
static_assert(HasMotion<C>::value == Full && HasBitLists<C>::value == Full);

}  // namespace

// Qt Test runs the private slots in order and feeds each one that has a _data partner once per
// row. Request tests call a builder on a fresh Recorder and compare the returned length or the
// bytes left in its send buffer. Reply tests pass a framed body to parse() and compare the status
// and the list of recorded callbacks. No state passes from one slot to the next.
class TestCodecFrames : public QObject
{
    Q_OBJECT

private slots:
    void builders_data();
    void builders();
    void lengths_data();
    void lengths();
    void requestSendNextWaits();
    void dncFramesAlikeInTcp_data();
    void dncFramesAlikeInTcp();
    void variantFraming();
    void variantAddresses();
    void replies_data();
    void replies();
#if NPROTOCOL_VARIANT == NPROTOCOL_FULL
    // These slots name builders that exist in the full variant only. moc has to see the same
    // NPROTOCOL_VARIANT value as the compiler, or the slots would be left out of the run or
    // registered without a definition.
    void motionFrames_data();
    void motionFrames();
    void listFrames();
    void neverWritesPastSendBuffer();
    void binFileReadOpenDebugLines();
#endif
};

void TestCodecFrames::builders_data()
{
    // A row holds the body alone: code, sub-code and fields. Header, address byte and checksum are
    // added by builders(), so one row serves each framing.
    QTest::addColumn<Build>("build");
    QTest::addColumn<QByteArray>("body");
    // Taking Build by value turns the lambda into the exact column type. Streaming a bare lambda
    // into a row would give it a type that the column does not accept.
    auto row = [](const char* name, Build build, const QByteArray& body) { QTest::newRow(name) << build << body; };

    // Static, because the lambdas run in builders() after this function has returned, and they
    // refer to these arrays without capturing them.
    static const QByteArray name120 = repeated('N', 120);
    static const QByteArray path130 = repeated('p', 130);

    // The body is code 64, sub-code 01, the channel, the file type as sent, then the name with no
    // terminating 0. The type byte is not the enum value; the FileType rows below list the
    // mapping.
    row("SetFileInf program", [](Recorder& c) { return setFileInf(c, C::ProgramFile, 1, "O1234"); },
        hex("64 01 01 03 4F 31 32 33 34"));
    // One byte is sent for the channel, so 0x1202 goes out as 02 and the upper bits are dropped
    // without an error.
    row("SetFileInf channel low byte", [](Recorder& c) { return setFileInf(c, C::DncText, 0x1202, "A"); },
        hex("64 01 02 01 41"));
    // A name beyond 100 bytes is cut and still sent, unlike an oversized text, which is refused
    // with length 0.
    row("SetFileInf name cut at 100", [](Recorder& c) { return setFileInf(c, C::MdiText, 1, name120.constData()); },
        hex("64 01 01 05") + repeated('N', 100));
    // The name stops at the first byte of 80 or above, and what follows is lost too: the 'C'
    // behind C3 is not sent. It is written as \x43 because a plain C would be read as one more
    // digit of the escape.
    row("SetFileInf name ends at byte 80+", [](Recorder& c) { return setFileInf(c, C::MdiText, 1, "AB\xC3\x43"); },
        hex("64 01 01 05 41 42"));
    // 7F is the highest byte that still counts as text. The literal is split so that the B does
    // not become part of the hex escape.
    row("SetFileInf 7F is text", [](Recorder& c) { return setFileInf(c, C::MdiText, 1, "A\x7F" "B"); },
        hex("64 01 01 05 41 7F 42"));
    // Types 1, 2 and 3 are sent as 1, 3 and 4, and 17 stays 17 in the full variant only. The other
    // values tried, including 0, -1 and 100, fall back to 5 and are not refused.
    for (int type : {0, 1, 2, 3, 4, 17, 18, -1, 100}) {
        const int wire = type == 1 ? 1 : type == 2 ? 3 : type == 3 ? 4 : type == 17 && Full ? 17 : 5;
        // The loop variable is captured by value, as the lambda runs long after the loop has
        // ended. The explicit Build is needed because this row bypasses the row helper.
        QTest::addRow("FileType %d", type) << Build([type](Recorder& c) {
            return setFileInf(c, C::FileType(type), 1, "");
        }) << hex("64 01 01") + char(wire);
    }
    row("OverWrite text", [](Recorder& c) { return c.makeCmdOverWriteTxt2File("G1 X2"); }, hex("64 03 47 31 20 58 32"));
    // Without a length the text ends at its first 0 byte, so X2 is not sent.
    row("Append text ends at 0", [](Recorder& c) { return c.makeCmdAppendTxt2File("G1\0X2"); }, hex("64 02 47 31"));
    row("OverWrite empty", [](Recorder& c) { return c.makeCmdOverWriteTxt2File(""); }, hex("64 03"));
    // With a length the bytes are copied as they are: neither the 0 nor the 80 ends the text,
    // although 80 would end a file name.
    row("OverWrite length copies any byte", [](Recorder& c) { return c.makeCmdOverWriteTxt2File("\0\x80" "A", 3); },
        hex("64 03 00 80 41"));
    row("Append length 2 of longer", [](Recorder& c) { return c.makeCmdAppendTxt2File("ABC", 2); }, hex("64 02 41 42"));
    // A length of 0 still yields a frame, with code and sub-code and no text. The next row shows
    // that a negative length is treated the same way.
    row("Append length 0", [](Recorder& c) { return c.makeCmdAppendTxt2File("ABC", 0); }, hex("64 02"));
    row("OverWrite length -1", [](Recorder& c) { return c.makeCmdOverWriteTxt2File("ABC", -1); }, hex("64 03"));
    row("FileTranEnd", [](Recorder& c) { return c.makeCmdFileTranEnd(); }, hex("64 04"));
    row("Reset", [](Recorder& c) { return c.makeCmdReset(2); }, hex("66 03 02"));
    // As with SetFileInf, only the low byte of the channel travels: 0x1FF becomes FF.
    row("Reset channel low byte", [](Recorder& c) { return c.makeCmdReset(0x1FF); }, hex("66 03 FF"));
    row("CycStart", [](Recorder& c) { return c.makeCmdCycStart(1, "O0001"); }, hex("66 04 01 4F 30 30 30 31"));
    // The 100-byte limit applies to the name alone; the channel byte in front of it is not
    // counted.
    row("CycStart name cut at 100", [](Recorder& c) { return c.makeCmdCycStart(3, name120.constData()); },
        hex("66 04 03") + repeated('N', 100));
    // The sub-code is the item number plus one, so item 0 is sent as 01 and item 3 as 04. The last
    // item of a variant breaks this rule and is sent as F0.
    row("GetCncInf 0", [](Recorder& c) { return c.makeCmdGetCncInf(C::Inf0, ""); }, hex("67 01"));
    row("GetCncInf 3", [](Recorder& c) { return c.makeCmdGetCncInf(C::Inf3, "AB"); }, hex("67 04 41 42"));
    // F0 belongs to item 4 in the small variant and to item 5 in the others, so the same bytes ask
    // for different items depending on the library.
    row("GetCncInf 4 channel text", [](Recorder& c) { return c.makeCmdGetCncInf(C::Inf4, "\x01"); },
        Small ? hex("67 F0 01") : hex("67 05 01"));
    row("GetCncInf text cut at 100", [](Recorder& c) { return c.makeCmdGetCncInf(C::Inf1, name120.constData()); },
        hex("67 02") + repeated('N', 100));
#if NPROTOCOL_VARIANT != NPROTOCOL_SMALL
    // The flag changes the sub-code from 01 to 06 and leaves the rest of the body as it was.
    row("SetFileInf query", [](Recorder& c) { return c.makeCmdSetFileInf(C::ProgramFile, 1, "O1234", true); },
        hex("64 06 01 03 4F 31 32 33 34"));
    row("GetCncInf 5", [](Recorder& c) { return c.makeCmdGetCncInf(C::Inf5, "X"); }, hex("67 F0 58"));
    row("OpenReadFile", [](Recorder& c) { return c.makeCmdOpenReadFile("/a/b"); }, hex("63 01 2F 61 2F 62"));
    // Paths share the 100-byte cut of the names: 130 characters go in and 100 come out.
    row("OpenReadFile path cut at 100", [](Recorder& c) { return c.makeCmdOpenReadFile(path130.constData()); },
        hex("63 01") + repeated('p', 100));
    row("ReadFile", [](Recorder& c) { return c.makeCmdReadFile(); }, hex("63 02"));
    row("CloseReadFile", [](Recorder& c) { return c.makeCmdCloseReadFile(); }, hex("63 03"));
    // Arguments of this group are sent as 32-bit integers, low byte first, unlike the single
    // channel byte of the 64 and 66 commands.
    row("SetOscAxis", [](Recorder& c) { return c.makeCmdSetOscAxis(1, 2, 3); },
        hex("69 01 01 00 00 00 02 00 00 00 03 00 00 00"));
    row("SetOscTransEn", [](Recorder& c) { return c.makeCmdSetOscTransEn(1); }, hex("69 02 01 00 00 00"));
    // Negative values go out in two's complement, -2 as FE FF FF FF. The count 40 is 28 in hex.
    row("GetOscPoint", [](Recorder& c) { return c.makeCmdGetOscPoint(-2, 40); }, hex("69 03 FE FF FF FF 28 00 00 00"));
    row("CheckTcpWdt", [](Recorder& c) { return c.makeCmdCheckTcpWdt(); }, hex("70"));
#endif
#if NPROTOCOL_VARIANT == NPROTOCOL_FULL
    // A byte above 7F passes through unchanged, whether char is signed or not.
    row("SetCncType", [](Recorder& c) { return c.makeCmdSetCncType(1, '\xF2'); }, hex("64 08 01 F2"));
    // 0x01020304 shows the byte order: 04 is sent first. The name follows with no length field and
    // no counted terminator.
    row("BinFileOpen", [](Recorder& c) { return c.makeCmdBinFileOpen(0x01020304, QStringLiteral("ab")); },
        hex("83 01 04 03 02 01 61 62"));
    // Two UTF-16 units: only the first two of the three UTF-8 bytes.
    row("BinFileOpen non-ASCII name", [](Recorder& c) { return c.makeCmdBinFileOpen(1, QString::fromUtf8("\xC3\xA9" "1")); },
        hex("83 01 01 00 00 00 C3 A9"));
    // Here a 32-bit byte count precedes the data, 3 for "xyz", whereas BinFileOpen sends its name
    // without one.
    row("BinFileWrite", [](Recorder& c) { return c.makeCmdBinFileWrite(QStringLiteral("xyz")); },
        hex("83 02 03 00 00 00 78 79 7A"));
    // A null QString counts as empty and gives a frame with count 0. A null char pointer makes the
    // text builders return 0 instead.
    row("BinFileWrite empty", [](Recorder& c) { return c.makeCmdBinFileWrite(QString()); }, hex("83 02 00 00 00 00"));
    row("BinFileClose", [](Recorder& c) { return c.makeCmdBinFileClose(); }, hex("83 03"));
    // This name is sent as Latin-1, so the accented letter is the single byte E9. BinFileOpen
    // above sends the same letter as the two UTF-8 bytes C3 A9.
    row("GetCncFileInf Latin-1", [](Recorder& c) { return c.makeCmdGetCncFileInf(QString::fromUtf8("a/\xC3\xA9")); },
        hex("84 61 2F E9"));
    // The opening request, sub-code 01 of this code, also prints debug lines and is tested in
    // binFileReadOpenDebugLines().
    row("BinFileRead", [](Recorder& c) { return c.makeCmdBinFileRead(); }, hex("65 02"));
    row("BinFileReRead", [](Recorder& c) { return c.makeCmdBinFileReRead(); }, hex("65 03"));
    row("CurErrSelect", [](Recorder& c) { return c.makeCmdCurErrSelect(1, 2); }, hex("85 01 01 02"));
    row("CurErrRead", [](Recorder& c) { return c.makeCmdCurErrRead(); }, hex("85 02"));
#endif
}

void TestCodecFrames::builders()
{
    QFETCH(Build, build);
    QFETCH(QByteArray, body);
    for (Mode mode : framings()) {
        Recorder codec(mode);
        // The buffer is filled with a value other than 0, so a builder that forgets to write a
        // zero byte, such as those in the TCP header, is caught.
        memset(codec.send, 0x5A, sizeof codec.send);
        const QByteArray expected = frameRequest(mode, body, codec.dataOffset);
        const int32_t length = build(codec);
        // The length returned by the builder selects how many bytes are compared, so a wrong
        // length fails as well as a wrong byte. Hex strings keep a mismatch readable.
        QCOMPARE(testenv::toHex(codec.sent(length)), testenv::toHex(expected));
    }
}

void TestCodecFrames::lengths_data()
{
    // The framing is a column here because limits and lengths depend on it. A result of 0 means
    // that the builder refused and there is nothing to send.
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<Build>("build");
    QTest::addColumn<int>("length");
    const Mode tcp = NProtocol_Client::TCP;
    const Mode rtu = NProtocol_Client::RTU;
    auto row = [](const char* name, Mode mode, Build build, int length) {
        QTest::newRow(name) << mode << build << length;
    };

    // Static for the same reason as in builders_data(): the rows are run after this function has
    // ended.
    static const QByteArray text480 = repeated('t', 480);
    static const QByteArray text481 = repeated('t', 481);
    // The longest text is 480 bytes: 7 header bytes, code, sub-code and 480 make 489.
    row("OverWrite 480", tcp, [](Recorder& c) { return c.makeCmdOverWriteTxt2File(text480.constData()); }, 489);
    row("Append 480", tcp, [](Recorder& c) { return c.makeCmdAppendTxt2File(text480.constData()); }, 489);
    // One byte more is refused, although 490 bytes would fit a 500-byte frame. The limit is thus
    // on the text, not on the frame.
    row("OverWrite 481", tcp, [](Recorder& c) { return c.makeCmdOverWriteTxt2File(text481.constData()); }, 0);
    row("Append 481", tcp, [](Recorder& c) { return c.makeCmdAppendTxt2File(text481.constData()); }, 0);
    // The given length is what counts, not where the string ends: the source holds 481 bytes and
    // 480 of them are sent.
    row("OverWrite length 480", tcp, [](Recorder& c) { return c.makeCmdOverWriteTxt2File(text481.constData(), 480); }, 489);
    // In RTU, code, sub-code, 480 bytes of text and two CRC bytes make 484, and the full variant's
    // address byte makes 485.
    row("Append length 480", rtu, [](Recorder& c) { return c.makeCmdAppendTxt2File(text481.constData(), 480); },
        Full ? 485 : 484);
    row("OverWrite length 481", tcp, [](Recorder& c) { return c.makeCmdOverWriteTxt2File(text481.constData(), 481); }, 0);
    row("Append length 481", tcp, [](Recorder& c) { return c.makeCmdAppendTxt2File(text481.constData(), 481); }, 0);
    // Null is refused, while the empty text in builders_data() gives a valid frame. Callers must
    // keep the two apart.
    row("OverWrite null", tcp, [](Recorder& c) { return c.makeCmdOverWriteTxt2File(nullptr); }, 0);
    // The null check holds for the form with a length too, so nothing is read through the pointer.
    row("Append null with length", tcp, [](Recorder& c) { return c.makeCmdAppendTxt2File(nullptr, 3); }, 0);
    row("SetFileInf null name", tcp, [](Recorder& c) { return setFileInf(c, C::DncText, 1, nullptr); }, 0);
    row("CycStart null name", tcp, [](Recorder& c) { return c.makeCmdCycStart(1, nullptr); }, 0);
    row("GetCncInf null text", tcp, [](Recorder& c) { return c.makeCmdGetCncInf(C::Inf0, nullptr); }, 0);
    // Items outside 0 to 5 are refused and not clamped, unlike the file types, which fall back to
    // 5.
    row("GetCncInf item 6", tcp, [](Recorder& c) { return c.makeCmdGetCncInf(C::CncInf(6), ""); }, 0);
    row("GetCncInf item -1", tcp, [](Recorder& c) { return c.makeCmdGetCncInf(C::CncInf(-1), ""); }, 0);
    // The small variant ends at item 4. Elsewhere an empty text gives 7 + 2 = 9 bytes.
    row("GetCncInf item 5", tcp, [](Recorder& c) { return c.makeCmdGetCncInf(C::Inf5, ""); }, Small ? 0 : 9);
    row("Reset frame", tcp, [](Recorder& c) { return c.makeCmdReset(1); }, 10);
    // A body of 3 bytes and a CRC of 2 make 5; the address byte makes 6 in the full variant.
    row("Reset frame rtu", rtu, [](Recorder& c) { return c.makeCmdReset(1); }, Full ? 6 : 5);
    // An unknown framing builds nothing.
    row("unknown mode", Mode(7), [](Recorder& c) { return c.makeCmdFileTranEnd(); }, 0);
#if NPROTOCOL_VARIANT != NPROTOCOL_SMALL
    row("OpenReadFile null", tcp, [](Recorder& c) { return c.makeCmdOpenReadFile(nullptr); }, 0);
    // The second argument is limited to 64 in TCP and 63 in RTU, and 0 is refused in TCP. An
    // accepted request has 7 + 2 + 8 = 17 bytes whatever the count, so the limit does not come
    // from the size of the request itself.
    row("GetOscPoint 64 tcp", tcp, [](Recorder& c) { return c.makeCmdGetOscPoint(0, 64); }, 17);
    row("GetOscPoint 65 tcp", tcp, [](Recorder& c) { return c.makeCmdGetOscPoint(0, 65); }, 0);
    row("GetOscPoint 0", tcp, [](Recorder& c) { return c.makeCmdGetOscPoint(0, 0); }, 0);
    // One body, two lengths: 2 + 8 bytes and the CRC make 12, or 13 with the address byte.
    row("GetOscPoint 63 rtu", rtu, [](Recorder& c) { return c.makeCmdGetOscPoint(0, 63); }, Full ? 13 : 12);
    row("GetOscPoint 64 rtu", rtu, [](Recorder& c) { return c.makeCmdGetOscPoint(0, 64); }, 0);
    row("CheckTcpWdt", tcp, [](Recorder& c) { return c.makeCmdCheckTcpWdt(); }, 8);
#endif
#if NPROTOCOL_VARIANT == NPROTOCOL_FULL
    // The 0 byte behind a text needs room too: 7 + 6 + n + 1 bytes.
    row("BinFileWrite fits", tcp, [](Recorder& c) { return c.makeCmdBinFileWrite(QString(486, 'd')); }, 499);
    // 487 characters make a frame of exactly 500 bytes, which is refused because the 0 byte behind
    // it would be number 501. With 486 the frame is 499 long and the 0 byte takes the last place.
    row("BinFileWrite too long", tcp, [](Recorder& c) { return c.makeCmdBinFileWrite(QString(487, 'd')); }, 0);
    // In RTU the address byte, 6 bytes of code, sub-code and count, and 492 of data come to 499;
    // the two CRC bytes push that to 501.
    row("BinFileWrite too long rtu", rtu, [](Recorder& c) { return c.makeCmdBinFileWrite(QString(492, 'd')); }, 0);
    row("BinFileOpen too long", tcp, [](Recorder& c) { return c.makeCmdBinFileOpen(0, QString(600, 'n')); }, 0);
    // This builder needs no room for a trailing 0: 7 + 1 + 492 uses the buffer to its last byte
    // and is accepted.
    row("GetCncFileInf fills buffer", tcp, [](Recorder& c) { return c.makeCmdGetCncFileInf(QString(492, 'f')); }, 500);
    row("GetCncFileInf too long", tcp, [](Recorder& c) { return c.makeCmdGetCncFileInf(QString(493, 'f')); }, 0);
    row("BusParameterInit", tcp, [](Recorder& c) { return c.makeCmdBusParameterInit(); }, 9);
    row("JogMotionP_Run", tcp, [](Recorder& c) { return c.makeCmdJogMotionP_Run(1, 2, 3, 4, 5, 6); }, 33);
    // This command has a code but no sub-code, hence 1 + 6 * 4 = 25 bytes of body. JogMotionP_Run
    // has six values too, and its sub-code makes it one byte longer.
    row("SetCncStaticIp", tcp, [](Recorder& c) { return c.makeCmdSetCncStaticIp(1, 2, 3, 4, 5, 6); }, 7 + 25);
#endif
}

void TestCodecFrames::lengths()
{
    QFETCH(Mode, mode);
    QFETCH(Build, build);
    Recorder codec(mode);
    // QTEST compares with the column of the given name in the current row. The cast gives both
    // sides the type int, which the comparison requires.
    QTEST(int(build(codec)), "length");
}

// This builder blocks its caller for at least 50 ms before it returns, so it must not be called
// where a pause of that size hurts. Only the lower bound is checked, which keeps a slow machine
// from failing the test.
void TestCodecFrames::requestSendNextWaits()
{
    Recorder codec(NProtocol_Client::TCP);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(codec.makeCmdRequestSendNextTxt(), 9);
    QVERIFY(timer.nsecsElapsed() >= 50 * 1000 * 1000);
    // Byte 4 of the TCP header is the body size plus one: a body of 2 bytes gives 03.
    QCOMPARE(codec.sent(9), hex("00 00 00 00 03 00 00 64 05"));
}

void TestCodecFrames::dncFramesAlikeInTcp_data()
{
    // The frames of the console's DNC transfer, byte for byte the same in
    // every variant.
    QTest::addColumn<Build>("build");
    // The frames are spelled out in full, header included, instead of being built by
    // frameRequest(). A fault shared by the codec and the framing helper would show up here.
    QTest::addColumn<QByteArray>("frame");
    // The body has 9 bytes, so byte 4 of the header is 0A.
    QTest::newRow("SetFileInf DNC") << Build([](Recorder& c) { return setFileInf(c, C::DncText, 1, "O1234"); })
                                    << hex("00 00 00 00 0A 00 00 64 01 01 01 4F 31 32 33 34");
    // The line feed travels as 0A with no carriage return added. Two lead bytes and 6 of text give
    // 8, and the header holds 09.
    QTest::newRow("OverWrite") << Build([](Recorder& c) { return c.makeCmdOverWriteTxt2File("G1\nM30", 6); })
                               << hex("00 00 00 00 09 00 00 64 03 47 31 0A 4D 33 30");
    QTest::newRow("Append") << Build([](Recorder& c) { return c.makeCmdAppendTxt2File("X1", 2); })
                            << hex("00 00 00 00 05 00 00 64 02 58 31");
    QTest::newRow("CycStart") << Build([](Recorder& c) { return c.makeCmdCycStart(1, "DNC"); })
                              << hex("00 00 00 00 07 00 00 66 04 01 44 4E 43");
    QTest::newRow("FileTranEnd") << Build([](Recorder& c) { return c.makeCmdFileTranEnd(); })
                                 << hex("00 00 00 00 03 00 00 64 04");
}

void TestCodecFrames::dncFramesAlikeInTcp()
{
    QFETCH(Build, build);
    QFETCH(QByteArray, frame);
    Recorder codec(NProtocol_Client::TCP);
    memset(codec.send, 0x5A, sizeof codec.send);
    const int32_t length = build(codec);
    QCOMPARE(testenv::toHex(codec.sent(length)), testenv::toHex(frame));
}

void TestCodecFrames::variantFraming()
{
    // RTU: the full variant puts the address byte in front, the smaller ones do not.
    Recorder rtu(NProtocol_Client::RTU);
    // The offset is where the body starts in a frame, and frameReply() below is given the same
    // value. A fixed offset would shift the reply by one byte in some variants.
    QCOMPARE(rtu.dataOffset, Full ? 1 : 0);
    const int32_t length = setFileInf(rtu, C::DncText, 1, "O1234");
    // The CRC is given literally here. The two frames differ only by the leading 01, yet their
    // CRCs differ, so the address byte is covered by it.
    QCOMPARE(testenv::toHex(rtu.sent(length)),
             Full ? "01 64 01 01 01 4F 31 32 33 34 84 07" : "64 01 01 01 4F 31 32 33 34 AF 35");

    // A reply in the same framing, and one that fails its CRC.
    const QByteArray reply = frameReply(NProtocol_Client::RTU, hex("64 03 00"), rtu.dataOffset);
    QCOMPARE(rtu.parse(reply), 0);
    QCOMPARE(rtu.calls, QStringList({"OverWriteTxt(0)"}));
    // Flipping the lowest bit of the first byte leaves the CRC bytes as they were, so the check
    // must fail. The first byte is the address in the full variant and the code elsewhere.
    QByteArray damaged = reply;
    damaged[0] = char(damaged[0] ^ 1);
    QCOMPARE(rtu.parse(damaged), 6);
    // The count is still 1, the call from the good reply: a damaged frame yields status 6 and no
    // callback.
    QCOMPARE(rtu.calls.size(), 1);

    // Mode 2 is the ASCII-like framing in the full variant only.
    Recorder two(Mode(2));
    // The smaller variants accept the constructor call with mode 2 but build nothing in it, as the
    // length 0 below shows. The full variant has an offset of 2 for the colon and the 01 behind
    // it.
    QCOMPARE(two.dataOffset, Full ? 2 : 0);
    QCOMPARE(two.maxFrameSize, Full ? 255 : 500);
    QCOMPARE(two.maxRdVar, Full ? 63 : 124);
    // Two lead bytes, code, sub-code and two CRC bytes make 6.
    QCOMPARE(two.makeCmdFileTranEnd(), Full ? 6 : 0);
}

void TestCodecFrames::variantAddresses()
{
    // Channels 10 to 16 exist in the full variant only.
    QCOMPARE(NProtocol_Client::checkAddress(9169999), true);
    // The channel is the millions part of an address, and the rest has to be in range as well:
    // 9169999 passes, but 9999999 fails in each variant although its channel 9 is valid.
    QCOMPARE(NProtocol_Client::checkAddress(9999999), false);
    QCOMPARE(NProtocol_Client::checkAddress(10000000), Full);
    QCOMPARE(NProtocol_Client::checkAddress(16169999), Full);

    Recorder codec(NProtocol_Client::TCP);
    int32_t channel10[] = {10 * 1000000 + 20210};
    // An address outside the variant's range makes the whole request fail with 0. Otherwise there
    // are 7 header bytes, code, count and 4 bytes of address, 13 in total.
    QCOMPARE(codec.makeCmdRdVar(channel10, 1), Full ? 13 : 0);
    NProtocol_Client::Variable pair[] = {{10 * 1000000 + 20210, 1}};
    // A write carries a 4-byte value next to the address, hence 7 + 2 + 8 = 17.
    QCOMPARE(codec.makeCmdWrVar(pair, 1), Full ? 17 : 0);
    QCOMPARE(codec.makeCmdRdVar(10 * 1000000 + 20210, 1), Full ? 13 : 0);

    // The run read: 'A' in the full variant, 'B' in the smaller ones.
    QCOMPARE(codec.makeCmdRdVar(1020300, 3), 21);
    QCOMPARE(testenv::toHex(codec.sent(21).mid(7)),
             testenv::toHex(hex(Full ? "41" : "42") + hex("03 8C 91 0F 00 8D 91 0F 00 8E 91 0F 00")));

#if NPROTOCOL_VARIANT == NPROTOCOL_REDUCED
    // The list read without a code argument always sends 'B'.
    QCOMPARE(codec.makeCmdRdVarList({20222, 20210}), 17);
    QCOMPARE(codec.sent(17).mid(7), hex("42 02 FE 4E 00 00 F2 4E 00 00"));
    QCOMPARE(codec.makeCmdRdVarList({10 * 1000000 + 20210}), 0);
#endif
}

void TestCodecFrames::replies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("calls");
    // The lambda takes the body as hex text and lists callbacks in the order expected. An empty
    // list states that the reply must reach no callback.
    auto row = [](const char* name, const char* body, int status, const QStringList& calls) {
        QTest::newRow(name) << hex(body) << status << calls;
    };
    // A code that the variant does not know calls this and gives status 5. A known code with an
    // unknown sub-code gives 5 as well, but without a callback.
    const QStringList unknown{"Unknown()"};

    // Alike in every variant.
    row("B", "42 01 07 00 00 00", 0, {"RdVar(0,[7],1)"});
    row("D", "44", 0, {"WrVar(0)"});
    // Replies with the high bit set in the code report failure: C2 is 42 with 80 added. For the
    // variable codes the callback is still called, with 1 in place of 0 and no values, while E4
    // and E6 are told by the status alone.
    row("C2", "C2", 1, {"RdVar(1,null,0)"});
    row("C4", "C4", 2, {"WrVar(1)"});
    row("E4", "E4", 3, {});
    row("E6", "E6", 4, {});
    // The result is the last byte; the two bytes in front of it are not passed on.
    row("d1", "64 01 00 00 02", 0, {"SetFileInf(2)"});
    row("d2", "64 02 01", 0, {"AppendTxt(1)"});
    // The state byte is signed, so FF reaches the callback as -1.
    row("d3", "64 03 FF", 0, {"OverWriteTxt(-1)"});
    // This reply carries no state byte, and the callback receives 0.
    row("d4", "64 04", 0, {"FileTranEnd(0)"});
    // Here parse() itself reports the state, 7 for state 1 and 8 for state 2, so a caller can tell
    // them apart without a callback.
    row("d5 state 1", "64 05 01", 7, {"RequestSendNext(1)"});
    row("d5 state 2", "64 05 02", 8, {"RequestSendNext(2)"});
    // Code 64 is known and sub-code 07 is not: status 5, and Unknown() is not called.
    row("d7", "64 07 00", 5, {});
    // The byte behind the sub-code is skipped, and the state is the last one. The next row shows
    // it more clearly: 01 02 gives 2.
    row("f3", "66 03 01 00", 0, {"Reset(0)"});
    row("f4", "66 04 01 02", 0, {"CycStart(2)"});
    // The sub-code is turned back into the item number, the reverse of the request: 01 becomes
    // item 0.
    row("g1", "67 01 41", 0, {"GetInf(0,A)"});
    row("g4", "67 04 44", 0, {"GetInf(3,D)"});

    // Where the variants differ.
    row("A", "41 01 07 00 00 00", Full ? 0 : 5, Full ? QStringList{"RdVar(0,[7],1)"} : unknown);
    // The small variant knows code 64 but not this sub-code, so no Unknown() is expected.
    row("d6", "64 06 00 00 02", Small ? 5 : 0, Small ? QStringList() : QStringList{"GetFileTransState(2)"});
    row("d8", "64 08 04", Full ? 0 : 5, Full ? QStringList{"FileTranEnd(4)"} : QStringList());
    // The small variant accepts this reply with status 0 and still calls nothing, as its item 4
    // comes back under F0.
    row("g5", "67 05 4F 31", 0, Small ? QStringList() : QStringList{"GetInf(4,O1)"});
    row("gF0", "67 F0 4F 32", 0, {Small ? "GetInf(4,O2)" : "GetInf(5,O2)"});
    // The small variant lacks these codes altogether, so each row expects status 5 with Unknown()
    // there.
    auto scope = [&](const char* name, const char* body, const QStringList& calls) {
        row(name, body, Small ? 5 : 0, Small ? unknown : calls);
    };
    scope("c1", "63 01 00", {"OpenReadFile(0)"});
    scope("c2", "63 02 02 61 62", {"ReadFile(+2,12)"});
    scope("c3", "63 03 01", {"CloseReadFile(1)"});
    // Replies of code 69 reach two callbacks, first their own and then CheckTcpWdt with the
    // sub-code. The order matters, as the lists are compared element by element.
    scope("i1", "69 01 01", {"SetOscAxis(1)", "CheckTcpWdt(1)"});
    scope("i2", "69 02 00", {"SetOscTransEn(0)", "CheckTcpWdt(2)"});
    // State 01 and count 02 come before the two values.
    scope("i3", "69 03 01 02 0A 00 00 00 0B 00 00 00", {"GetOscPoint(1,2,[10,11])", "CheckTcpWdt(3)"});
    // With no points the callback gets a null pointer, so a handler must look at the count before
    // it reads.
    scope("i3 no points", "69 03 00 00", {"GetOscPoint(0,0,null)", "CheckTcpWdt(3)"});
    // Sub-code 7 has no callback of its own here and still reaches CheckTcpWdt.
    scope("i7", "69 07", {"CheckTcpWdt(7)"});
    scope("p", "70 01", {"CheckTcpWdt(1)"});
    auto full = [&](const char* name, const char* body, const QStringList& calls) {
        row(name, body, Full ? 0 : 5, Full ? calls : unknown);
    };
    // Accepted with status 0, yet nothing is called.
    full("e1", "65 01 AA", {});
    full("e4", "65 04", {});
    full("q1", "71 01 00", {"HomeRun(0)"});
    full("r1", "72 01 00", {"JogMotionV_Run(0)"});
    // This reply has no count field: the number of values follows from the bytes left, 8 / 4 = 2.
    full("s2", "73 02 00 01 00 00 00 02 00 00 00", {"ValueList(0,2,[1,2])"});
    full("s4", "73 04 FF", {"SState(-1)"});
    full("t1", "74 01 02", {"State(2)"});
    full("u1", "75 01 00 09 00 00 00", {"ValueList(0,1,[9])"});
    // Unlike the value lists above, this one has a count byte between the state and the values.
    full("v8", "76 08 00 01 05 00 00 00", {"AxesCoord(0,1,[5])"});
    full("w1", "77 01 00", {"State(0)"});
    // No sub-code in this group: the state comes right behind the code.
    full("x", "78 00 01 00 00 00 02 00 00 00", {"ValueList(0,2,[1,2])"});
    full("y", "79 01", {"State(1)"});
    full("80", "80 00", {"State(0)"});
    full("81", "81 02", {"State(2)"});
    full("82 4", "82 04 00 2A 00 00 00", {"ValueList(0,1,[42])"});
    full("83 1", "83 01 01", {"BinFile(1)"});
    full("83 3", "83 03 FF", {"BinFile(-1)"});
    // The state FF is followed directly by the text, whose end is the end of the body.
    full("84", "84 FF 2F 61", {"GetCncFileInf(-1,/a)"});
    full("85 1", "85 01 00 45", {"CurErrSelect(0,45)"});
    full("85 3", "85 03 41 42", {"CurErrData(4142)"});
}

void TestCodecFrames::replies()
{
    QFETCH(QByteArray, body);
    Recorder codec(NProtocol_Client::TCP);
    // 7 is the offset of the body in a TCP frame, and the same in each variant.
    QTEST(int(codec.parse(frameReply(NProtocol_Client::TCP, body, 7))), "status");
    QTEST(codec.calls, "calls");
}

#if NPROTOCOL_VARIANT == NPROTOCOL_FULL
void TestCodecFrames::motionFrames_data()
{
    // Each builder is called with the values 1 to n and must write its code,
    // its sub-code and those values; the reply of the same code and sub-code,
    // with state FD and `tail`, must reach `call`.
    QTest::addColumn<Build>("build");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("sub");
    QTest::addColumn<int>("n");
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<QString>("call");
    auto row = [](const char* name, int code, int sub, int n, Build build, const char* tail, const char* call) {
        QTest::newRow(name) << build << code << sub << n << hex(tail) << QString::fromLatin1(call);
    };
    // The values 10 and 11 differ from the request arguments and from the state, so a mix-up of
    // fields shows in the recorded call.
    const char* one = "0A 00 00 00";
    const char* two = "0A 00 00 00 0B 00 00 00";
    using R = Recorder;

    row("JogMotionV_Run", 'r', 1, 5, [](R& c) { return c.makeCmdJogMotionV_Run(1, 2, 3, 4, 5); }, "", "JogMotionV_Run(-3)");
    row("JogMotionV_Stop", 'r', 2, 2, [](R& c) { return c.makeCmdJogMotionV_Stop(1, 2); }, "", "JogMotionV_Stop(-3)");
    // Sub-codes 3 to 6 share one callback, so a handler cannot tell from the call which of these
    // requests was answered.
    row("JogMotionV_MfoSet", 'r', 3, 2, [](R& c) { return c.makeCmdJogMotionV_MfoSet(1, 2); }, "", "JogMotionV_Set(-3)");
    row("JogMotionV_FastOnSet", 'r', 4, 2, [](R& c) { return c.makeCmdJogMotionV_FastOnSet(1, 2); }, "", "JogMotionV_Set(-3)");
    row("JogMotionV_Para", 'r', 5, 5, [](R& c) { return c.makeCmdJogMotionV_Para(1, 2, 3, 4, 5); }, "", "JogMotionV_Set(-3)");
    row("JogMotionV_AxesRun", 'r', 6, 3, [](R& c) { return c.makeCmdJogMotionV_AxesRun(1, 2, 3); }, "", "JogMotionV_Set(-3)");
    row("JogMotionP_Run", 'r', 7, 6, [](R& c) { return c.makeCmdJogMotionP_Run(1, 2, 3, 4, 5, 6); }, "", "JogMotionP_Run(-3)");
    row("JogMotionP_Stop", 'r', 8, 2, [](R& c) { return c.makeCmdJogMotionP_Stop(1, 2); }, "", "JogMotionP_Stop(-3)");
    row("JogMotionP_MfoSet", 'r', 9, 2, [](R& c) { return c.makeCmdJogMotionP_MfoSet(1, 2); }, "", "JogMotionP_Set(-3)");
    row("JogMotionP_MotionIsStop", 'r', 10, 3, [](R& c) { return c.makeCmdJogMotionP_MotionIsStop(1, 2, 3); }, one,
        "JogMotionP_IsStop(-3,[10])");
    row("JogMotionP_Para", 'r', 11, 6, [](R& c) { return c.makeCmdJogMotionP_Para(1, 2, 3, 4, 5, 6); }, "", "JogMotionP_Stop(-3)");
    row("JogMotionP_AxesRun", 'r', 12, 3, [](R& c) { return c.makeCmdJogMotionP_AxesRun(1, 2, 3); }, "", "JogMotionP_Set(-3)");
    row("JogMotionP_AxesStop", 'r', 13, 3, [](R& c) { return c.makeCmdJogMotionP_AxesStop(1, 2, 3); }, "", "JogMotionP_Set(-3)");
    // The number of values in the reply is independent of the number of request arguments: four go
    // out and two come back.
    row("JogMotionP_AxesIsStop", 'r', 14, 4, [](R& c) { return c.makeCmdJogMotionP_AxesIsStop(1, 2, 3, 4); }, two,
        "ValueList(-3,2,[10,11])");
    row("JogMotionV_AxesStop", 'r', 15, 3, [](R& c) { return c.makeCmdJogMotionV_AxesStop(1, 2, 3); }, "", "JogMotionP_Set(-3)");
    row("MpgSelection", 'w', 1, 2, [](R& c) { return c.makeCmdMpgSelection(1, 2); }, "", "State(-3)");
    row("MpgAxesSet", 'w', 2, 3, [](R& c) { return c.makeCmdMpgAxesSet(1, 2, 3); }, "", "State(-3)");
    row("MpgMfoSet", 'w', 3, 2, [](R& c) { return c.makeCmdMpgMfoSet(1, 2); }, "", "State(-3)");
    row("HomeRunAxis", 'q', 1, 2, [](R& c) { return c.makeCmdHomeRunAxis(1, 2); }, "", "HomeRun(-3)");
    row("HomeRunAxes", 'q', 2, 3, [](R& c) { return c.makeCmdHomeRunAxes(1, 2, 3); }, two, "HomeState(-3,2,[10,11])");
    row("HomeAxisIsEnd", 'q', 3, 2, [](R& c) { return c.makeCmdHomeAxisIsEnd(1, 2); }, one, "HomeState(-3,1,[10])");
    row("HomeAxesIsEnd", 'q', 4, 3, [](R& c) { return c.makeCmdHomeAxesIsEnd(1, 2, 3); }, two, "HomeState(-3,2,[10,11])");
    row("HomeAxisIsInProcess", 'q', 5, 2, [](R& c) { return c.makeCmdHomeAxisIsInProcess(1, 2); }, one,
        "HomeState(-3,1,[10])");
    row("HomeAxesIsInProcess", 'q', 6, 3, [](R& c) { return c.makeCmdHomeAxesIsInProcess(1, 2, 3); }, two,
        "HomeState(-3,2,[10,11])");
    row("PrgCycleStart", 't', 1, 1, [](R& c) { return c.makeCmdPrgCycleStart(1); }, "", "State(-3)");
    row("PrgStop", 't', 2, 1, [](R& c) { return c.makeCmdPrgStop(1); }, "", "State(-3)");
    row("PrgPause", 't', 3, 3, [](R& c) { return c.makeCmdPrgPause(1, 2, 3); }, "", "State(-3)");
    row("PrgSingleBlockSet", 't', 4, 2, [](R& c) { return c.makeCmdPrgSingleBlockSet(1, 2); }, "", "State(-3)");
    row("PrgOptionSkipSet", 't', 5, 2, [](R& c) { return c.makeCmdPrgOptionSkipSet(1, 2); }, "", "State(-3)");
    row("PrgMpgTestSet", 't', 6, 2, [](R& c) { return c.makeCmdPrgMpgTestSet(1, 2); }, "", "State(-3)");
    row("PrgMpgTestSimuSet", 't', 7, 2, [](R& c) { return c.makeCmdPrgMpgTestSimuSet(1, 2); }, "", "State(-3)");
    row("EmStopSet", 't', 8, 2, [](R& c) { return c.makeCmdEmStopSet(1, 2); }, "", "State(-3)");
    row("PrgReset", 't', 9, 1, [](R& c) { return c.makeCmdPrgReset(1); }, "", "State(-3)");
    row("AlarmRead", 't', 10, 1, [](R& c) { return c.makeCmdAlarmRead(1); }, "0A 00 00 00 0B 00 00 00 0C 00 00 00",
        "AlarmRead(-3,3,[10,11,12])");
    row("GetXBit", 'u', 1, 3, [](R& c) { return c.makeCmdGetXBit(1, 2, 3); }, one, "ValueList(-3,1,[10])");
    row("SetXBit", 'u', 2, 5, [](R& c) { return c.makeCmdSetXBit(1, 2, 3, 4, 5); }, "", "State(-3)");
    row("GetAxisMotionStatus", 'v', 1, 2, [](R& c) { return c.makeCmdGetAxisMotionStatus(1, 2); }, one,
        "ValueList(-3,1,[10])");
    row("GetAxesMotionStatus", 'v', 2, 3, [](R& c) { return c.makeCmdGetAxesMotionStatus(1, 2, 3); }, two,
        "ValueList(-3,2,[10,11])");
    row("ServoOnAxisSet", 'v', 3, 2, [](R& c) { return c.makeCmdServoOnAxisSet(1, 2); }, "", "State(-3)");
    row("ServoOnAxesSet", 'v', 4, 4, [](R& c) { return c.makeCmdServoOnAxesSet(1, 2, 3, 4); }, "", "State(-3)");
    row("ServoOnAxisGet", 'v', 5, 1, [](R& c) { return c.makeCmdServoOnAxisGet(1); }, one, "ValueList(-3,1,[10])");
    row("ServoOnAxesGet", 'v', 6, 2, [](R& c) { return c.makeCmdServoOnAxesGet(1, 2); }, two, "ValueList(-3,2,[10,11])");
    row("GetAxisCoord", 'v', 7, 3, [](R& c) { return c.makeCmdGetAxisCoord(1, 2, 3); }, one, "ValueList(-3,1,[10])");
    // The leading 03 of the tail is the count byte that this reply carries before its values.
    row("GetAxesCoord", 'v', 8, 4, [](R& c) { return c.makeCmdGetAxesCoord(1, 2, 3, 4); }, "03 0A 00 00 00 0B 00 00 00 0C 00 00 00",
        "AxesCoord(-3,3,[10,11,12])");
    // A sub-code of -1 means that the command has none; motionFrames() then leaves that byte out
    // of request and reply.
    row("SetCncStaticIp", 0x81, -1, 6, [](R& c) { return c.makeCmdSetCncStaticIp(1, 2, 3, 4, 5, 6); }, "", "State(-3)");
    // With n at 0 the request is code and sub-code alone.
    row("BusParameterInit", 0x82, 1, 0, [](R& c) { return c.makeCmdBusParameterInit(); }, "", "State(-3)");
    row("BusAxisParameterWr", 0x82, 2, 5, [](R& c) { return c.makeCmdBusAxisParameterWr(1, 2, 3, 4, 5); }, "", "State(-3)");
    row("BusAxisParameterRd", 0x82, 3, 4, [](R& c) { return c.makeCmdBusAxisParameterRd(1, 2, 3, 4); }, one,
        "ValueList(-3,1,[10])");
    row("BusAxisParameterWrRd", 0x82, 4, 5, [](R& c) { return c.makeCmdBusAxisParameterWrRd(1, 2, 3, 4, 5); }, one,
        "ValueList(-3,1,[10])");
    row("BusAxisParametersWrRd", 0x82, 5, 4, [](R& c) { return c.makeCmdBusAxisParametersWrRd(1, 2, 3, 4); }, "",
        "State(-3)");
    row("BusAxisParameterFileLS", 0x82, 6, 3, [](R& c) { return c.makeCmdBusAxisParameterFileLS(1, 2, 3); }, "",
        "State(-3)");
    row("BusAxesParameterFileLS", 0x82, 7, 2, [](R& c) { return c.makeCmdBusAxesParameterFileLS(1, 2); }, "", "State(-3)");
    row("BusAxisMisCmdRun", 0x82, 8, 2, [](R& c) { return c.makeCmdBusAxisMisCmdRun(1, 2); }, "", "State(-3)");
    row("BusGetSlvInfo", 0x82, 9, 1, [](R& c) { return c.makeCmdBusGetSlvInfo(1); }, "", "State(-3)");
    row("BusGetSlvHardAxisList", 0x82, 10, 0, [](R& c) { return c.makeCmdBusGetSlvHardAxisList(); }, "", "State(-3)");
    row("BusGetSlvNum", 0x82, 11, 0, [](R& c) { return c.makeCmdBusGetSlvNum(); }, one, "ValueList(-3,1,[10])");
    row("BusIsReady", 0x82, 12, 0, [](R& c) { return c.makeCmdBusIsReady(); }, "", "State(-3)");
    row("BusIsTimeOut", 0x82, 13, 0, [](R& c) { return c.makeCmdBusIsTimeOut(); }, "", "State(-3)");
}

void TestCodecFrames::motionFrames()
{
    QFETCH(Build, build);
    QFETCH(int, code);
    QFETCH(int, sub);
    QFETCH(int, n);
    QFETCH(QByteArray, tail);
    QFETCH(QString, call);

    QByteArray head(1, char(code));
    if (sub >= 0)
        head.append(char(sub));
    QByteArray body = head;
    // Each value is written as a 32-bit integer, low byte first. Since n is at most 6, the upper
    // three bytes are 0. Consecutive numbers reveal arguments written in the wrong order.
    for (int i = 1; i <= n; ++i)
        body += QByteArray(1, char(i)) + QByteArray(3, '\0');
    for (Mode mode : framings()) {
        Recorder codec(mode);
        const int32_t length = build(codec);
        QCOMPARE(testenv::toHex(codec.sent(length)), testenv::toHex(frameRequest(mode, body, codec.dataOffset)));
    }

    Recorder codec(NProtocol_Client::TCP);
    // FD is -3 as a signed byte, a state that could not be confused with a count or a default 0.
    QCOMPARE(codec.parse(frameReply(NProtocol_Client::TCP, head + '\xFD' + tail, 7)), 0);
    QCOMPARE(codec.calls, QStringList({call}));
    // A reply cut inside its fields reaches nothing.
    Recorder cut(NProtocol_Client::TCP);
    // Cutting one byte removes the state when the tail is empty, and otherwise leaves the last
    // value with three bytes. Both must give status 5. The header is built for the shortened body,
    // so the frame itself is consistent and only the fields are too short.
    QCOMPARE(cut.parse(frameReply(NProtocol_Client::TCP, (head + '\xFD' + tail).chopped(1), 7)), 5);
    QVERIFY(cut.calls.isEmpty());
}

void TestCodecFrames::listFrames()
{
    Recorder codec(NProtocol_Client::TCP);
    const int32_t a[] = {1, 2, 3};
    const int32_t b[] = {-1, -2};
    // The argument is evaluated first, so the builder has filled the send buffer by the time the
    // body is read from it. The first 7 bytes, the TCP header, are dropped.
    auto body = [&](int32_t length) { return testenv::toHex(codec.sent(length).mid(7)); };

    // The first argument and the count are sent as 32-bit integers, followed by the entries.
    QCOMPARE(body(codec.makeCmdGetIbits(0x11, a, 3)),
             "78 11 00 00 00 03 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00");
    QCOMPARE(body(codec.makeCmdGetIbits(0x11, a, 0)), "78 11 00 00 00 00 00 00 00");
    // A negative count writes no entries but goes out as given.
    QCOMPARE(body(codec.makeCmdGetIbits(0x11, nullptr, -2)), "78 11 00 00 00 FE FF FF FF");
    // The two lists are interleaved entry by entry, 1, -1, 2, -2, and not sent one after the
    // other.
    QCOMPARE(body(codec.makeCmdSetPlcObits(5, a, b, 2)),
             "79 05 00 00 00 02 00 00 00 01 00 00 00 FF FF FF FF 02 00 00 00 FE FF FF FF");
    // The extra argument 9 stands between the count and the pairs, which makes the fixed part 13
    // bytes instead of 9.
    QCOMPARE(body(codec.makeCmdSetCncObits(5, a, b, 2, 9)),
             "80 05 00 00 00 02 00 00 00 09 00 00 00 01 00 00 00 FF FF FF FF 02 00 00 00 FE FF FF FF");
    // Null lists are accepted as long as no entry is due.
    QCOMPARE(body(codec.makeCmdSetCncObits(5, nullptr, nullptr, 0, 9)), "80 05 00 00 00 00 00 00 00 09 00 00 00");

    // Refused: a null list with entries due, and frames beyond the send buffer.
    QCOMPARE(codec.makeCmdGetIbits(0, nullptr, 1), 0);
    QCOMPARE(codec.makeCmdSetPlcObits(0, a, nullptr, 1), 0);
    QCOMPARE(codec.makeCmdSetCncObits(0, nullptr, b, 1, 0), 0);
    QVector<int32_t> many(200, 7);
    // The limit is the frame of 500 bytes: 121 entries take 484 and fill it exactly, and one more
    // would need 504.
    QCOMPARE(codec.makeCmdGetIbits(0, many.data(), 121), 7 + 9 + 484);
    QCOMPARE(codec.makeCmdGetIbits(0, many.data(), 122), 0);
    // A pair takes 8 bytes, so 60 pairs give 496 and 61 would give 504.
    QCOMPARE(codec.makeCmdSetPlcObits(0, many.data(), many.data(), 60), 7 + 9 + 480);
    QCOMPARE(codec.makeCmdSetPlcObits(0, many.data(), many.data(), 61), 0);
    QCOMPARE(codec.makeCmdSetCncObits(0, many.data(), many.data(), 60, 0), 7 + 13 + 480);
    QCOMPARE(codec.makeCmdSetCncObits(0, many.data(), many.data(), 61, 0), 0);
    // Four times this count does not fit in 32 bits, so a wrapped product could look small enough
    // to pass. The request must be refused before the list is read, which has only 200 entries.
    QCOMPARE(codec.makeCmdGetIbits(0, many.data(), INT32_MAX), 0);

    Recorder rtu(NProtocol_Client::RTU);
    // RTU adds 3 bytes to a body where TCP adds 7, which leaves room for one more entry: 1 + 9 +
    // 488 + 2 is 500.
    QCOMPARE(rtu.makeCmdGetIbits(0, many.data(), 122), 1 + 9 + 488 + 2);
    QCOMPARE(rtu.makeCmdGetIbits(0, many.data(), 123), 0);
}

void TestCodecFrames::neverWritesPastSendBuffer()
{
    // A send buffer of 24 bytes with a guard behind it.
    char memory[64];
    memset(memory, 0x5A, sizeof memory);
    // Bytes 0 to 23 are the send buffer and the second buffer starts at byte 32. Bytes 24 to 31
    // belong to neither and must keep their fill value.
    NProtocol_Client codec(memory, memory + 32, NProtocol_Client::TCP, 24, 32);
    const int32_t list[] = {1, 2, 3, 4};
    // 7 + 9 + 8 fills the 24 bytes exactly; a third entry would need 28.
    QCOMPARE(codec.makeCmdGetIbits(0, list, 2), 24);
    QCOMPARE(codec.makeCmdGetIbits(0, list, 3), 0);
    // One pair with the longer fixed part needs 7 + 13 + 8 = 28 bytes.
    QCOMPARE(codec.makeCmdSetCncObits(0, list, list, 1, 0), 0);
    // Texts need room for their uncounted 0 byte as well.
    QCOMPARE(codec.makeCmdBinFileWrite(QStringLiteral("12345678901")), 0);
    QCOMPARE(codec.makeCmdBinFileWrite(QStringLiteral("1234567890")), 23);
    QCOMPARE(codec.makeCmdSetCncStaticIp(1, 2, 3, 4, 5, 6), 0);
    // The text is far below the limit of 480, so the buffer size decides here: 15 characters make
    // 24 bytes plus the 0, and 14 make 23.
    QCOMPARE(codec.makeCmdOverWriteTxt2File("0123456789ABCDE"), 0);
    QCOMPARE(codec.makeCmdOverWriteTxt2File("0123456789ABCD"), 23);
    QCOMPARE(codec.makeCmdCycStart(1, "0123456789ABCDEF"), 0);
    // Checked once at the end, so it covers the accepted and the refused calls above together. A
    // refused builder may not have written past the end either.
    for (int i = 24; i < 32; ++i)
        QCOMPARE(memory[i], char(0x5A));
}

void TestCodecFrames::binFileReadOpenDebugLines()
{
    Recorder codec(NProtocol_Client::TCP);
    // The expected messages have to be registered before the call, and the test fails if one of
    // them does not arrive. They show each argument split into bytes, lowest first: 0x105 gives 5,
    // 1, 0, 0.
    QTest::ignoreMessage(QtDebugMsg, "a[0]== 5 a[1]== 1 a[2]== 0 a[3]== 0");
    QTest::ignoreMessage(QtDebugMsg, "a[0]== 3 a[1]== 2 a[2]== 255 a[3]== 255");
    const int32_t length = codec.makeCmdBinFileReadOpen(0x105, int32_t(0xFFFF0203), QStringLiteral("n"));
    // Only the lowest byte of each number is sent, 05 and 03, although the debug lines print four.
    QCOMPARE(testenv::toHex(codec.sent(length).mid(7)), "65 01 05 03 6E");
}
#endif

// No application object is created, so the slots must not depend on an event loop.
QTEST_APPLESS_MAIN(TestCodecFrames)
#include "test_codec_frames.moc"
