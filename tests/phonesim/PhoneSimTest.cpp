// The simulated phone checked against the byte sequences of the phone's protocol: each
// transcript case says what the program sends and the exact bytes the phone answers,
// driven from the program's end of the pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>

#include "tools/phonesim/PhoneSim.h"
#include "ProgramSide.h"

namespace {

using phonesim::CutAction;
using phonesim::Options;
using phonesim::PinState;
using phonesim::Simulator;
using phonesim::StoredObject;
using phonesim_test::Framed;
using phonesim_test::ProgramSide;
using phonesim_test::ReplyFrame;

// The IMEI the simulator reports with default options; every case that leaves the IMEI unset
// expects it in identity and +CGSN answers.
const std::string kImei = "351234567890128";
// Built with an explicit length because the bytes include a zero byte that a C string would stop
// at. It is eight bytes long, as the sizes and the 7-byte truncation below count it.
const std::string kJpeg("\xFF\xD8\xFF\xE0\x00\x10JF", 8);
const std::string kPng("\x89PNG\r\n\x1A\n", 8);
const std::string kVcard = "BEGIN:VCARD\r\nEND:VCARD\r\n";

// Keeps embedded zero bytes, which the C-string constructor would cut off at the first one.
std::string S(const char *bytes, size_t n) { return std::string(bytes, n); }

// One exchange: the bytes written to the phone and the exact bytes it must answer. The answer is
// read by length, so expect.size() sets how much is read.
struct Step {
    std::string send;
    std::string expect;
};

// setup edits the options before the Simulator is built, and check inspects the simulator after
// all steps. Either may be null and is then skipped.
struct Case {
    const char *name;
    std::function<void(Options &)> setup;
    std::vector<Step> steps;
    std::function<void(Simulator &)> check;
};

StoredObject Obj(const char *category, const char *name, const char *type, int id, const std::string &data) {
    StoredObject o;
    o.category = category;
    o.name = name;
    o.typeName = type;
    o.typeId = id;
    o.data = data;
    return o;
}

// A small store with known bytes: two pictures (one with a non-ASCII name), a vCard
// and a hidden sound.
void SmallStore(Simulator &sim) {
    // The name is stored as UTF-8. The listings below show it as the Latin-1 byte E9 in the plain
    // field and as 00E9 in the UCS2 field.
    ASSERT_TRUE(sim.PutObject(Obj("PICTURES", "Caf\xC3\xA9", "JPEG", 104, kJpeg)));
    ASSERT_TRUE(sim.PutObject(Obj("PICTURES", "Logo", "PNG", 103, kPng)));
    ASSERT_TRUE(sim.PutObject(Obj("VCARDS", "Smith, Anna", "VCRD", 220, kVcard)));
    StoredObject tone = Obj("SOUNDS", "Tone", "MIDI", 2, "MTh");
    // A hidden object is still listed, with its second field set to 1, as the SOUNDS listing case
    // checks.
    tone.hidden = true;
    ASSERT_TRUE(sim.PutObject(tone));
}

const std::string kOk = "\r\nOK\r\n";
// Turns on numbered errors. Cases that expect "+CME ERROR: n" send it first, since before it the
// phone answers plain ERROR, as the no-SIM case shows.
const std::string kCmee = "AT+CMEE=1\r";

// Each case runs against a fresh simulator holding only SmallStore's four objects, so every
// listing and count below is written against that store.
std::vector<Case> Cases() {
    std::vector<Case> c;

    // Detection: binary frames, speed fix, identity, SIM.
    c.push_back({"binary identification answered with the version as second text",
                 nullptr,
                 {{S("\x02\x04\xD2\x05\x00\x23\xF2\x03", 8), ReplyFrame(S("5PS-100\0V1.20\0", 14))}},
                 nullptr});
    // Both go in one step: the ignored frame yields no bytes at all, so the only answer read is
    // the OK to the speed change.
    c.push_back({"binary identification ignored by an AT-only phone, then the speed fix",
                 [](Options &o) { o.binaryIdent = phonesim::BinaryIdent::Ignore; },
                 {{S("\x02\x04\xD2\x05\x00\x23\xF2\x03", 8) + "AT+KIPR=115200\r", kOk}},
                 nullptr});
    c.push_back({"binary IMEI request answered with packed digits",
                 nullptr,
                 {{S("\x02\x04\xD2\x05\x00\xD7\x06\x03\x00", 9),
                   S("\x02\x0C\xD2\x05\x01\xD7\x35\x12\x34\x56\x78\x90\x12\x08\xB8\x03", 16)}},
                 nullptr});
    // While echo is on, every command comes back ahead of its answer, ATE0 included. The final AT
    // shows echo off, and the check shows the speed followed the last +KIPR.
    c.push_back({"speed fix echoed until E0, then the phone follows the new speed",
                 [](Options &o) { o.echo = true; },
                 {{"AT+KIPR=115200\r", "AT+KIPR=115200\r" + kOk},
                  {"AT+KIPR=57600\r", "AT+KIPR=57600\r" + kOk},
                  {"ATE0\r", "ATE0\r" + kOk},
                  {"AT\r", kOk}},
                 [](Simulator &sim) { EXPECT_EQ(57600, sim.Speed()); }});
    c.push_back(
        {"identity with version, IMEI and download-object size",
         nullptr,
         {{"AT+CGMI;+CGMR;+CGMM;+CGSN;+CMEE=1;+KDOBJ?\r",
           "\r\nVELNO\r\n\r\nV1.20\r\n\r\nPS-100\r\n\r\n" + kImei + "\r\n\r\n+KDOBJ: 1048576\r\n" + kOk}},
         nullptr});
    // With +KDOBJ refused, the line ends in the error with no OK, yet the answers to the earlier
    // commands are still sent. Leaving out +CGMR leaves out the version line.
    c.push_back({"identity without the version, download objects refused",
                 [](Options &o) {
                     o.kdobj = false;
                     o.manufacturer = "ACME";
                     o.model = "XK-5";
                 },
                 {{"AT+CGMI;+CGMM;+CGSN;+CMEE=1;+KDOBJ?\r",
                   "\r\nACME\r\n\r\nXK-5\r\n\r\n" + kImei + "\r\n\r\n+CME ERROR: 4\r\n"}},
                 nullptr});
    // Prefixed answers put the command name before each value, and kdobjValue replaces the default
    // 1048576 in the +KDOBJ answer.
    c.push_back({"identity with prefixes and the download-object value 4",
                 [](Options &o) {
                     o.identityPrefixes = true;
                     o.kdobjValue = 4;
                 },
                 {{"AT+CGMI;+CGSN;+KDOBJ?\r",
                   "\r\n+CGMI: VELNO\r\n\r\n+CGSN: " + kImei + "\r\n\r\n+KDOBJ: 4\r\n" + kOk}},
                 nullptr});
    // E0 sits in the same command line, so that line is still echoed; the following +CGSN comes
    // back without echo.
    c.push_back({"SIM ready: PIN state, IMSI, then echo off",
                 [](Options &o) { o.echo = true; },
                 {{"AT+CPIN?;+CIMI;E0V1&K3\r",
                   "AT+CPIN?;+CIMI;E0V1&K3\r\r\n+CPIN: READY\r\n\r\n208150123456789\r\n" + kOk},
                  {"AT+CGSN\r", "\r\n" + kImei + "\r\n" + kOk}},
                 nullptr});
    // Each PIN state maps to the +CPIN text and the error number checked below. The answer ends at
    // the error, with no IMSI and no OK.
    for (auto [pin, text] :
         {std::pair{PinState::SimPin, "SIM PIN"}, std::pair{PinState::PhSimPin, "PH-SIM PIN"},
          std::pair{PinState::PhNetPin, "PH-NET PIN"}, std::pair{PinState::SimPuk, "SIM PUK"}}) {
        std::string answer = std::string("\r\n+CPIN: ") + text + "\r\n\r\n+CME ERROR: ";
        answer += pin == PinState::SimPin     ? "11"
                  : pin == PinState::PhSimPin ? "5"
                  : pin == PinState::PhNetPin ? "40"
                                              : "12";
        // pin is copied into the capture by name because C++17 cannot capture a structured binding
        // directly.
        c.push_back({"PIN needed",
                     [pin = pin](Options &o) { o.pin = pin; },
                     {{kCmee, kOk}, {"AT+CPIN?;+CIMI;E0V1&K3\r", answer + "\r\n"}},
                     nullptr});
    }
    c.push_back({"no SIM: plain ERROR before +CMEE=1, error 10 after",
                 [](Options &o) { o.pin = PinState::NoSim; },
                 {{"AT+CPIN?;+CIMI;E0V1&K3\r", "\r\nERROR\r\n"},
                  {kCmee, kOk},
                  {"AT+CPIN?;+CIMI;E0V1&K3\r", "\r\n+CME ERROR: 10\r\n"}},
                 nullptr});
    c.push_back({"SIM busy",
                 [](Options &o) { o.pin = PinState::SimBusy; },
                 {{kCmee, kOk}, {"AT+CPIN?;+CIMI;E0V1&K3\r", "\r\n+CME ERROR: 14\r\n"}},
                 nullptr});

    // Connection: version, flow control, categories.
    c.push_back({"version 2.05 without UCS2 names",
                 nullptr,
                 {{"AT+KPSV;+CSCS=\"UCS2\"\r", "\r\n+KPSV: 2.05\r\n" + kOk}},
                 nullptr});
    // UCS2 text is four hexadecimal digits per character, joined without spaces: "VCARDS" becomes
    // 005600430041005200440053. In this setup the version is answered with " MU" alongside
    // ucs2Names.
    c.push_back(
        {"version 3.10 MU, flow control and the category list in UCS2",
         [](Options &o) {
             o.protocolVersion = "3.10";
             o.ucs2Names = true;
             o.categories = {"PICTURES", "VCARDS"};
         },
         {{"AT+KPSV;+CSCS=\"UCS2\"\r", "\r\n+KPSV: 3.10 MU\r\n" + kOk},
          {"AT+IFC=2,2\r", kOk},
          {"AT+KPSL=?\r",
           "\r\n+KPSL: (\"00500049004300540055005200450053\",\"005600430041005200440053\")\r\n" + kOk}},
         nullptr});
    c.push_back({"category list in plain text",
                 [](Options &o) {
                     o.categories = {"PICTURES", "PHOTO", "VEVENT", "VTODO"};
                 },
                 {{"AT+KPSL=?\r", "\r\n+KPSL: (\"PICTURES\",\"PHOTO\",\"VEVENT\",\"VTODO\")\r\n" + kOk}},
                 nullptr});
    // An empty protocolVersion makes +KPSV fail. The plain ERROR becomes +CME ERROR: 4 once
    // +CMEE=1 is on.
    c.push_back({"a phone without the object protocol",
                 [](Options &o) { o.protocolVersion.clear(); },
                 {{"AT+KPSV;+CSCS=\"UCS2\"\r", "\r\nERROR\r\n"},
                  {kCmee, kOk},
                  {"AT+KPSV\r", "\r\n+CME ERROR: 4\r\n"}},
                 nullptr});

    // Listing.
    const std::string cafeLine =
        "\r\n+KPSL: \"Caf\xE9\",0,8,\"\",\"JPEG\",\"\",\"\",\"00430061006600E9\"\r\n";
    // Eight fields per entry: the second is the hidden flag, the third a number that is 8 for
    // these pictures and 3 for the tone, and the last is the name in UCS2 hex.
    const std::string logoLine = "\r\n+KPSL: \"Logo\",0,8,\"\",\"PNG\",\"\",\"\",\"004C006F0067006F\"\r\n";
    c.push_back({"listing: eight fields per object, display name in UCS2",
                 nullptr,
                 {{"AT+KPSL=\"PICTURES\",1\r", cafeLine + logoLine + kOk}},
                 nullptr});
    // With ucs2Names the category in the command is sent as UCS2 hex too, and the name and type
    // fields are answered in hex. The last field is the same in both modes.
    c.push_back(
        {"listing with UCS2 names: category, name and type in hexadecimal",
         [](Options &o) { o.ucs2Names = true; },
         {{"AT+KPSL=\"00500049004300540055005200450053\",1\r",
           "\r\n+KPSL: \"00430061006600E9\",0,8,\"\",\"004A005000450047\",\"\",\"\",\"00430061006600E9\"\r\n"
           "\r\n+KPSL: \"004C006F0067006F\",0,8,\"\",\"0050004E0047\",\"\",\"\",\"004C006F0067006F\"\r\n" +
               kOk}},
         nullptr});
    // detailErrors adds a second number after the error code, as the first category shows; the
    // second category gets the short form.
    c.push_back({"listing: empty store, unknown category, detail form of the error",
                 [](Options &o) { o.detailErrors = true; },
                 {{kCmee, kOk},
                  {"AT+KPSL=\"VIDEOMUSIC\",1\r", "\r\n+CME ERROR: 100,65502\r\n"},
                  {"AT+KPSL=\"PHOTO\",1\r", "\r\n+CME ERROR: 4\r\n"}},
                 nullptr});
    c.push_back({"listing: a hidden object has field 2 set",
                 nullptr,
                 {{"AT+KPSL=\"SOUNDS\",1\r",
                   "\r\n+KPSL: \"Tone\",1,3,\"\",\"MIDI\",\"\",\"\",\"0054006F006E0065\"\r\n" + kOk}},
                 nullptr});

    // Reading.
    c.push_back(
        {"reading, plain form below version 2.01",
         [](Options &o) { o.protocolVersion = "1.50"; },
         {{"AT+KPSR=\"Caf\xE9\"\r", "\r\n+KPSR: 8\r\n\r\nCONNECT\r\n" + kJpeg + "\r\nNO CARRIER\r\n"}},
         nullptr});
    // At the default version a picture is read in the framed form. The announced 40 is the framed
    // length, not the 8 bytes of PNG content.
    c.push_back({"reading, framed form: header, name block, content block last",
                 nullptr,
                 {{"AT+KPSR=\"Logo\"\r",
                   "\r\n+KPSR: 40\r\n\r\nCONNECT\r\n" + Framed("Logo", 103, kPng) + "\r\nNO CARRIER\r\n"}},
                 nullptr});
    // The vCard stays unframed at the same version, so its announced size is the raw content size.
    c.push_back({"reading a vCard stays plain at version 2.05",
                 nullptr,
                 {{"AT+KPSR=\"Smith, Anna\"\r", "\r\n+KPSR: " + std::to_string(kVcard.size()) +
                                                    "\r\n\r\nCONNECT\r\n" + kVcard + "\r\nNO CARRIER\r\n"}},
                 nullptr});
    c.push_back({"reading an object that is not there",
                 nullptr,
                 {{kCmee, kOk}, {"AT+KPSR=\"Nothing\"\r", "\r\n+CME ERROR: 65505\r\n"}},
                 nullptr});

    // Deletion and capabilities.
    c.push_back({"deleting, then deleting again",
                 nullptr,
                 {{kCmee, kOk},
                  {"AT+KPSD=\"Logo\"\r", kOk},
                  {"AT+KPSD=\"Logo\"\r", "\r\n+CME ERROR: 65512\r\n"},
                  {"AT+KPSL=\"PICTURES\",1\r", cafeLine + kOk}},
                 [](Simulator &sim) { EXPECT_FALSE(sim.FindObject("PICTURES", "Logo")); }});
    // The capabilities arrive as a data block announced by its size: "VCRD:4:" plus CR LF makes
    // the 9 bytes.
    c.push_back(
        {"capabilities of the vCard category",
         nullptr,
         {{"AT+KPSCAP=\"VCARDS\"\r", "\r\n+KPSCAP: 9\r\n\r\nCONNECT\r\nVCRD:4:\r\n\r\nNO CARRIER\r\n"}},
         nullptr});

    // Writing.
    const std::string up = Framed("Sunset", 104, kJpeg);
    // The declared size is the framed length, and the phone takes the object's name from the
    // frame. The check confirms the content was unwrapped and the type id kept.
    c.push_back(
        {"writing framed data stores the object under its name",
         nullptr,
         {{"AT+KPSW=\"JPEG\"," + std::to_string(up.size()) + "\r", "\r\nCONNECT\r\n"},
          {up, "\r\nNO CARRIER\r\n\r\n+KPSW: \"Sunset\"\r\n" + kOk},
          {"AT+KPSL=\"PICTURES\",1\r",
           cafeLine + logoLine +
               "\r\n+KPSL: \"Sunset\",0,8,\"\",\"JPEG\",\"\",\"\",\"00530075006E007300650074\"\r\n" + kOk}},
         [](Simulator &sim) {
             auto o = sim.FindObject("PICTURES", "Sunset");
             ASSERT_TRUE(o);
             EXPECT_EQ(kJpeg, o->data);
             EXPECT_EQ(104, o->typeId);
         }});
    // Below 2.01 the data carries no name, so the phone names the object after its type with a
    // counter.
    c.push_back({"writing plain data below version 2.01: the phone names the object",
                 [](Options &o) { o.protocolVersion = "1.50"; },
                 {{"AT+KPSW=\"VCRD\"," + std::to_string(kVcard.size()) + "\r", "\r\nCONNECT\r\n"},
                  {kVcard, "\r\nNO CARRIER\r\n\r\n+KPSW: \"VCRD 1\"\r\n" + kOk}},
                 [](Simulator &sim) {
                     auto o = sim.FindObject("VCARDS", "VCRD 1");
                     ASSERT_TRUE(o);
                     EXPECT_EQ(kVcard, o->data);
                 }});
    // Unframed bytes where framing is due are refused only after the data has been sent. The count
    // of four shows nothing was stored.
    c.push_back({"writing unframed data where framing is due is refused as a bad format",
                 nullptr,
                 {{kCmee, kOk},
                  {"AT+KPSW=\"JPEG\",8\r", "\r\nCONNECT\r\n"},
                  {kJpeg, "\r\nNO CARRIER\r\n\r\n+CME ERROR: 65532\r\n"}},
                 [](Simulator &sim) { EXPECT_EQ(4u, sim.Objects().size()); }});
    // JAR is refused at the command itself, before any CONNECT, so no data follows.
    c.push_back({"writing a type the phone cannot file",
                 nullptr,
                 {{kCmee, kOk}, {"AT+KPSW=\"JAR\",100\r", "\r\n+CME ERROR: 65501\r\n"}},
                 nullptr});
    // The entry fires on the first +KPSW only, after its data has been taken. The retry with the
    // same bytes stores the object normally.
    c.push_back({"the refusal after the data chosen by a scenario",
                 [](Options &o) {
                     o.errors.push_back({"+KPSW", "+CME ERROR: 65505", true, 1});
                 },
                 {{"AT+KPSW=\"JPEG\"," + std::to_string(up.size()) + "\r", "\r\nCONNECT\r\n"},
                  {up, "\r\nNO CARRIER\r\n\r\n+CME ERROR: 65505\r\n"},
                  {"AT+KPSW=\"JPEG\"," + std::to_string(up.size()) + "\r", "\r\nCONNECT\r\n"},
                  {up, "\r\nNO CARRIER\r\n\r\n+KPSW: \"Sunset\"\r\n" + kOk}},
                 nullptr});

    // Download objects: size, open, UCS2 name, content, close.
    std::string name16;
    // UTF-16 little-endian: each ASCII byte is followed by a zero byte, so the nine characters of
    // "Beach.jpg" make the 18 bytes announced for the name block.
    for (char ch : std::string("Beach.jpg"))
        name16 += std::string(1, ch) + '\0';
    c.push_back({"download object with a UCS2 name",
                 nullptr,
                 {{"AT+KDOBJ?\r", "\r\n+KDOBJ: 1048576\r\n" + kOk},
                  {"AT+KDOBJ=1,1\r", kOk},
                  {"AT+KDOBJ=2,1,6,0,18\r", "\r\nCONNECT\r\n"},
                  {name16, kOk},
                  {"AT+KDOBJ=2,1,0,104,8\r", "\r\nCONNECT\r\n"},
                  {kJpeg, kOk},
                  {"AT+KDOBJ=1,0\r", kOk}},
                 [](Simulator &sim) {
                     auto o = sim.FindObject("PICTURES", "Beach.jpg");
                     ASSERT_TRUE(o);
                     EXPECT_EQ(kJpeg, o->data);
                 }});
    // The UCS2 name is refused with plain ERROR, so the session is reopened to send the 9-byte
    // 8-bit name. With kdobjValue 8, the 8-byte content is rejected while 7 bytes pass.
    c.push_back({"download object: UCS2 name refused, 8-bit name taken, size limit",
                 [](Options &o) {
                     o.kdobjUcs2Names = false;
                     o.kdobjValue = 8;
                 },
                 {{kCmee, kOk},
                  {"AT+KDOBJ=1,1\r", kOk},
                  {"AT+KDOBJ=2,1,6,0,18\r", "\r\nERROR\r\n"},
                  {"AT+KDOBJ=1,1\r", kOk},
                  {"AT+KDOBJ=2,1,3,0,9\r", "\r\nCONNECT\r\n"},
                  {"Beach.jpg", kOk},
                  {"AT+KDOBJ=2,1,0,104,8\r", "\r\n+CME ERROR: 65523\r\n"},
                  {"AT+KDOBJ=2,1,0,104,7\r", "\r\nCONNECT\r\n"},
                  {kJpeg.substr(0, 7), kOk},
                  {"AT+KDOBJ=1,0\r", kOk}},
                 [](Simulator &sim) { EXPECT_TRUE(sim.FindObject("PICTURES", "Beach.jpg")); }});

    // Scenarios and line conventions.
    c.push_back({"an error answer chosen for one command, once",
                 [](Options &o) {
                     // The trailing 1 limits the error answer to one use, so the identical second
                     // listing answers normally.
                     o.errors.push_back({"+KPSL", "+CME ERROR: 4", false, 1});
                 },
                 {{"AT+KPSL=\"PICTURES\",1\r", "\r\n+CME ERROR: 4\r\n"},
                  {"AT+KPSL=\"PICTURES\",1\r", cafeLine + logoLine + kOk}},
                 nullptr});
    // After V0, results are bare codes ended by CR alone: 0 for OK and 4 for ERROR, which the
    // unknown +FOO gets.
    c.push_back({"numeric results after V0",
                 nullptr,
                 {{"ATV0\r", "0\r"}, {"AT+FOO\r", "4\r"}, {"ATV1\r", kOk}, {"AT+FOO\r", "\r\nERROR\r\n"}},
                 nullptr});
    return c;
}

TEST(PhoneSimTranscript, PhoneAnswersAsTheProtocolLaysOut) {
    for (const Case &tc : Cases()) {
        SCOPED_TRACE(tc.name);
        Options o;
        // Turning the samples off leaves only what SmallStore adds, which the listings and the
        // object count of four rely on.
        o.samples = false;
        if (tc.setup)
            tc.setup(o);
        Simulator sim(o);
        std::string error;
        ASSERT_TRUE(sim.Start(&error)) << error;
        SmallStore(sim);
        ProgramSide line(sim.DevicePath());
        ASSERT_TRUE(line.Open());
        for (size_t i = 0; i < tc.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            ASSERT_TRUE(line.Send(tc.steps[i].send));
            // Exactly expect.size() bytes are read, so an answer longer than expected shows up as
            // stray bytes at the start of the next step's read.
            EXPECT_EQ(tc.steps[i].expect, line.Read(tc.steps[i].expect.size()));
        }
        if (tc.check)
            tc.check(sim);
    }
}

// Reads the phone's answer to a read command up to the start of the data.
void StartRead(ProgramSide &line, const std::string &name, size_t size) {
    ASSERT_TRUE(line.Send("AT+KPSR=\"" + name + "\"\r"));
    // The header gives the size in decimal, and the object bytes follow CONNECT directly.
    std::string head = "\r\n+KPSR: " + std::to_string(size) + "\r\n\r\nCONNECT\r\n";
    ASSERT_EQ(head, line.Read(head.size()));
}

TEST(PhoneSimLine, HangUpInTheDataLooksLikeALostPhoneAndTheLinkFollowsItsReturn) {
    // The process id keeps this link name apart from other test processes running at the same
    // time.
    std::string link =
        (std::filesystem::temp_directory_path() / ("phonesim-link-" + std::to_string(::getpid()))).string();
    Options o;
    o.protocolVersion = "1.50";
    o.linkPath = link;
    // On the first +KPSR, after 100 data bytes, the phone hangs up. The fields are those parsed
    // from "--cut" below: command, occurrence, byte position and action.
    o.cutoffs.push_back({"+KPSR", 1, 100, CutAction::HangUp});
    Simulator sim(o);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    // The voice memo comes from the built-in samples, which stay on in this test.
    auto memo = sim.FindObject("SOUNDS", "Voice memo");
    ASSERT_TRUE(memo);
    {
        ProgramSide line(link);
        ASSERT_TRUE(line.Open());
        StartRead(line, "Voice memo", memo->data.size());
        EXPECT_EQ(memo->data.substr(0, 100), line.Read(100));
        ASSERT_TRUE(line.WaitHangUp());
        char c;
        // After the hang-up, the program's end reads end of file and writes fail with EIO.
        EXPECT_EQ(0, ::read(line.Fd(), &c, 1));  // end of file
        EXPECT_EQ(-1, ::write(line.Fd(), "AT\r", 3));
        EXPECT_EQ(EIO, errno);
    }
    EXPECT_FALSE(sim.Present());
    struct stat st;
    // lstat rather than stat, so a dangling link would still count as present.
    EXPECT_NE(0, ::lstat(link.c_str(), &st)) << "the link goes with the phone";

    // The cut-off has been used up, so the same read now runs to the end; 14 is the length of
    // "\r\nNO CARRIER\r\n".
    ASSERT_TRUE(sim.Reappear(&error)) << error;
    ProgramSide again(link);
    ASSERT_TRUE(again.Open());
    ASSERT_TRUE(again.Send("AT+KPSR=\"Voice memo\"\r"));
    std::string head = "\r\n+KPSR: " + std::to_string(memo->data.size()) + "\r\n\r\nCONNECT\r\n";
    EXPECT_EQ(head + memo->data + "\r\nNO CARRIER\r\n", again.Read(head.size() + memo->data.size() + 14))
        << "the cut-off fired once; the store survived";
    sim.Stop();
    // Stop removes the link as well.
    EXPECT_NE(0, ::lstat(link.c_str(), &st));
}

TEST(PhoneSimLine, ComesBackByItselfAfterAHangUpWhenAsked) {
    std::mutex m;
    std::condition_variable cv;
    std::string back;
    Options o;
    // Occurrence 2 with byte position -1: the first +CGSN is answered and the second is cut before
    // any answer.
    o.cutoffs.push_back({"+CGSN", 2, -1, CutAction::HangUp});
    o.reappearAfterMs = 20;
    // onAppear receives the new device path. back is shared with this thread, so it is written
    // under m and signalled.
    o.onAppear = [&](const std::string &path) {
        std::lock_guard<std::mutex> lock(m);
        back = path;
        cv.notify_all();
    };
    Simulator sim(o);
    ASSERT_TRUE(sim.Start());
    {
        ProgramSide line(sim.DevicePath());
        ASSERT_TRUE(line.Send("AT+CGSN\r"));
        // 25 bytes: CR LF, the 15-digit IMEI, CR LF and the 6 bytes of kOk.
        EXPECT_EQ("\r\n" + kImei + "\r\n" + kOk, line.Read(25));
        ASSERT_TRUE(line.Send("AT+CGSN\r"));
        EXPECT_TRUE(line.WaitHangUp());
    }
    std::unique_lock<std::mutex> lock(m);
    // The wait ends as soon as back is set, or fails after kDeadline.
    ASSERT_TRUE(cv.wait_for(lock, phonesim_test::kDeadline, [&] { return !back.empty(); }));
    lock.unlock();
    // The path handed to onAppear, not an earlier DevicePath, reaches the returned phone.
    ProgramSide line(back);
    ASSERT_TRUE(line.Open());
    ASSERT_TRUE(line.Send("AT+CGSN\r"));
    EXPECT_EQ("\r\n" + kImei + "\r\n" + kOk, line.Read(25));
}

TEST(PhoneSimLine, SilenceFromAChosenCommandUntilReleased) {
    Options o;
    // From the second +CGSN on, the phone answers nothing until SetSilent(false).
    o.cutoffs.push_back({"+CGSN", 2, -1, CutAction::Silence});
    Simulator sim(o);
    ASSERT_TRUE(sim.Start());
    ProgramSide line(sim.DevicePath());
    ASSERT_TRUE(line.Send("AT+CGSN\r"));
    EXPECT_EQ("\r\n" + kImei + "\r\n" + kOk, line.Read(25));
    ASSERT_TRUE(line.Send("AT+CGSN\r"));
    // Waiting until the second AT+CGSN has been received makes sure the silence has begun before
    // it is lifted.
    ASSERT_TRUE(sim.WaitForCommand("AT+CGSN", phonesim_test::kDeadline, 2));
    sim.SetSilent(false);
    ASSERT_TRUE(line.Send("AT+CGMM\r"));
    // The first bytes after the release are the model: nothing answered the silenced command.
    EXPECT_EQ("\r\nPS-100\r\n" + kOk, line.Read(16));
    // All three commands were received, the silenced one included.
    EXPECT_EQ(3u, sim.ReceivedCommands().size());
}

TEST(PhoneSimLine, StallInAnUploadBacksUpTheProgramsWrites) {
    Options o;
    // The first upload stalls after its first 10 data bytes.
    o.cutoffs.push_back({"+KPSW", 1, 10, CutAction::Stall});
    Simulator sim(o);
    ASSERT_TRUE(sim.Start());
    ProgramSide line(sim.DevicePath());
    // 4 MiB is declared, so the phone expects more data than the line can hold while stalled.
    const size_t total = 4 << 20;
    ASSERT_TRUE(line.Send("AT+KPSW=\"JPEG\"," + std::to_string(total) + "\r"));
    ASSERT_EQ("\r\nCONNECT\r\n", line.Read(11));
    // Once the phone stops reading, the line fills and refuses more.
    std::string block(64 * 1024, 'x');
    size_t sent = 0;
    // Send gives up after 300 ms, which ends the loop once the line is full.
    while (sent < total && line.Send(block, std::chrono::milliseconds(300)))
        sent += block.size();
    EXPECT_LT(sent, total);
}

// The program's data-mode abort (purge, DTR toggle) shows on a pseudo-terminal as the
// purge only; the phone answers it as it answers a DTR drop: NO CARRIER, command mode.
TEST(PhoneSimLine, APurgeDuringTheDataEndsTheTransfer) {
    Options o;
    o.protocolVersion = "1.50";
    o.samples = false;
    Simulator sim(o);
    ASSERT_TRUE(sim.Start());
    // 1 MiB of 'z', so any byte in the abandoned read that is not object data stands out.
    ASSERT_TRUE(sim.PutObject(Obj("PICTURES", "Big", "JPEG", 104, std::string(1 << 20, 'z'))));
    ProgramSide line(sim.DevicePath());

    ASSERT_TRUE(line.Send("AT+KPSW=\"JPEG\",100000\r"));
    ASSERT_EQ("\r\nCONNECT\r\n", line.Read(11));
    // Only 1000 of the 100000 announced bytes go out before the purge.
    ASSERT_TRUE(line.Send(std::string(1000, 'x')));
    ASSERT_EQ(0, ::tcflush(line.Fd(), TCOFLUSH));
    EXPECT_EQ("\r\nNO CARRIER\r\n", line.Read(14));
    ASSERT_TRUE(line.Send("AT\r"));
    EXPECT_EQ(kOk, line.Read(6)) << "back in command mode";
    // Big is the only object, since the samples are off.
    EXPECT_EQ(1u, sim.Objects().size()) << "nothing stored from the abandoned upload";

    StartRead(line, "Big", 1 << 20);
    EXPECT_EQ(std::string(1000, 'z'), line.Read(1000));
    // Discards whatever part of the object is already buffered on the program's side.
    ASSERT_EQ(0, ::tcflush(line.Fd(), TCIFLUSH));
    std::string rest = line.ReadUntil("\r\nNO CARRIER\r\n");
    EXPECT_LT(rest.size(), size_t{1} << 20) << "the rest of the object was abandoned";
    // rest.size() - 14 is where NO CARRIER starts; matching the first non-'z' position shows only
    // 'z' came before it.
    EXPECT_EQ(rest.size() - 14, rest.find_first_not_of('z')) << "only object data before the closing";
    ASSERT_TRUE(line.Send("AT\r"));
    EXPECT_EQ(kOk, line.Read(6));
}

TEST(PhoneSimLine, TraceShowsBothDirectionsFramesAndEvents) {
    std::mutex m;
    std::vector<std::string> lines;
    Options o;
    o.traceSink = [&](const std::string &t) {
        std::lock_guard<std::mutex> lock(m);
        lines.push_back(t);
    };
    Simulator sim(o);
    ASSERT_TRUE(sim.Start());
    ProgramSide line(sim.DevicePath());
    ASSERT_TRUE(line.Send(S("\x02\x04\xD2\x05\x00\x23\xF2\x03", 8)));
    // The whole reply frame is taken off the line, so the next answer starts clean.
    ASSERT_EQ(21u, line.Read(21).size());
    ASSERT_TRUE(line.Send("AT+KIPR=57600\r"));
    ASSERT_EQ(kOk, line.Read(6));
    ASSERT_TRUE(line.Send("AT\r"));  // answered after the speed change took effect
    ASSERT_EQ(kOk, line.Read(6));
    std::lock_guard<std::mutex> lock(m);
    std::string all;
    for (const std::string &t : lines) {
        ASSERT_EQ(0u, t.find("phonesim ")) << t;
        // Each trace line begins with "phonesim ", then the time, possibly padded with spaces.
        // Only the text after the first space past the time is kept, so the lines compare without
        // timestamps.
        size_t time = t.find_first_not_of(' ', 9);
        all += t.substr(t.find(' ', time) + 1) + "\n";  // without the time
    }
    // "<-" marks bytes from the program, "->" bytes to it and "**" events. Frames appear as hex
    // bytes, and control characters as escapes such as \r.
    EXPECT_NE(std::string::npos, all.find("<- frame 02 04 D2 05 00 23 F2 03\n")) << all;
    EXPECT_NE(std::string::npos, all.find("-> frame 02 11 D2 05 01 35 50 53")) << all;
    // The speed event comes after the OK, as the phone switches once its OK is on the line.
    EXPECT_NE(std::string::npos, all.find("<- AT+KIPR=57600\\r\n-> \\r\\nOK\\r\\n\n** speed 57600 bit/s\n"))
        << all;
}

TEST(PhoneSimLine, DisappearAndReappearOnRequest) {
    Options o;
    Simulator sim(o);
    ASSERT_TRUE(sim.Start());
    std::string first = sim.DevicePath();
    ProgramSide line(first);
    ASSERT_TRUE(line.Open());
    ASSERT_TRUE(sim.Disappear());
    EXPECT_TRUE(line.WaitHangUp());
    // While it is gone, the phone has no device path.
    EXPECT_EQ("", sim.DevicePath());
    ASSERT_TRUE(sim.Reappear());
    EXPECT_NE(first, sim.DevicePath()) << "the old device is still held open by the program";
    ProgramSide again(sim.DevicePath());
    ASSERT_TRUE(again.Send("AT\r"));
    EXPECT_EQ(kOk, again.Read(6));
}

TEST(PhoneSimStore, UploadsAndDeletionsLastInTheStorageFolder) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("phonesim-store-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const std::string up = Framed("Sunset", 104, kJpeg);
    {
        Options o;
        o.storageDir = dir.string();
        // seedStorage writes the sample objects into the folder, one category folder each, with an
        // extension taken from the type.
        o.seedStorage = true;
        Simulator sim(o);
        std::string error;
        ASSERT_TRUE(sim.Start(&error)) << error;
        EXPECT_TRUE(fs::exists(dir / "PICTURES" / "Caf\xC3\xA9.jpg"));
        EXPECT_TRUE(fs::exists(dir / "VIDEOMUSIC"));
        ProgramSide line(sim.DevicePath());
        ASSERT_TRUE(line.Send("AT+KPSW=\"JPEG\"," + std::to_string(up.size()) + "\r"));
        ASSERT_EQ("\r\nCONNECT\r\n", line.Read(11));
        ASSERT_TRUE(line.Send(up));
        const std::string done = "\r\nNO CARRIER\r\n\r\n+KPSW: \"Sunset\"\r\n" + kOk;
        ASSERT_EQ(done, line.Read(done.size()));
        ASSERT_TRUE(line.Send("AT+KPSD=\"Logo\"\r"));
        ASSERT_EQ(kOk, line.Read(6));
        // A name from the program cannot lead the file out of its category folder.
        const std::string sly = Framed("../../escape", 104, kJpeg);
        ASSERT_TRUE(line.Send("AT+KPSW=\"JPEG\"," + std::to_string(sly.size()) + "\r"));
        ASSERT_EQ("\r\nCONNECT\r\n", line.Read(11));
        ASSERT_TRUE(line.Send(sly));
        const std::string slyDone = "\r\nNO CARRIER\r\n\r\n+KPSW: \"../../escape\"\r\n" + kOk;
        ASSERT_EQ(slyDone, line.Read(slyDone.size()));
    }
    EXPECT_FALSE(fs::exists(dir.parent_path() / "escape.jpg"));
    EXPECT_FALSE(fs::exists(dir / "escape.jpg"));
    // The characters that could climb out are escaped: "../../escape" becomes
    // "%2E.%2F..%2Fescape", with the leading dot as %2E and each slash as %2F.
    EXPECT_TRUE(fs::exists(dir / "PICTURES" / "%2E.%2F..%2Fescape.jpg"));
    EXPECT_TRUE(fs::exists(dir / "PICTURES" / "Sunset.jpg"));
    // The deletion removed the file as well.
    EXPECT_FALSE(fs::exists(dir / "PICTURES" / "Logo.png"));
    {
        // A second simulator without seeding loads the folder as the first one left it.
        Options o;
        o.storageDir = dir.string();
        Simulator sim(o);
        ASSERT_TRUE(sim.Start());
        auto sunset = sim.FindObject("PICTURES", "Sunset");
        ASSERT_TRUE(sunset);
        EXPECT_EQ(kJpeg, sunset->data);
        EXPECT_EQ("JPEG", sunset->typeName);
        EXPECT_FALSE(sim.FindObject("PICTURES", "Logo"));
        EXPECT_TRUE(sim.FindObject("PICTURES", "../../escape")) << "the name comes back whole";
        auto spinner = sim.FindObject("ANIMATIONS", "Spinner");
        ASSERT_TRUE(spinner);
        EXPECT_EQ("AGIF", spinner->typeName) << "a GIF among the animations is an animated GIF";
    }
    fs::remove_all(dir);
}

TEST(PhoneSimCommandLine, ScenarioOptions) {
    Options o;
    bool help = false;
    std::string error;
    ASSERT_TRUE(
        phonesim::ParseCommandLine({"--echo", "--pin", "ph-net-pin", "--protocol", "3.10", "--mu", "--cut",
                                    "+KPSR:2@1000=hangup", "--error", "+KDOBJ=2,1,6=ERROR", "--error-once",
                                    "+KPSV=", "--baud", "9600", "--categories", "PICTURES,VCARDS"},
                                   o, help, error))
        << error;
    EXPECT_TRUE(o.echo);
    EXPECT_EQ(PinState::PhNetPin, o.pin);
    EXPECT_EQ("3.10", o.protocolVersion);
    EXPECT_TRUE(o.ucs2Names);
    ASSERT_EQ(1u, o.cutoffs.size());
    EXPECT_EQ("+KPSR", o.cutoffs[0].command);
    EXPECT_EQ(2, o.cutoffs[0].occurrence);
    EXPECT_EQ(1000, o.cutoffs[0].atByte);
    EXPECT_EQ(CutAction::HangUp, o.cutoffs[0].action);
    ASSERT_EQ(2u, o.errors.size());
    EXPECT_EQ("+KDOBJ=2,1,6", o.errors[0].command);
    EXPECT_EQ("ERROR", o.errors[0].reply);
    // --error-once with an empty reply still records the command, with times set to 1.
    EXPECT_EQ("+KPSV", o.errors[1].command);
    EXPECT_EQ("", o.errors[1].reply);
    EXPECT_EQ(1, o.errors[1].times);
    EXPECT_EQ(9600, o.baud);
    EXPECT_EQ((std::vector<std::string>{"PICTURES", "VCARDS"}), o.categories);

    // Each is refused: an unknown cut action, an unknown PIN state, an IMEI that is too short,
    // --baud without its value, and an unknown option.
    for (std::vector<std::string> bad : {std::vector<std::string>{"--cut", "+KPSR=explode"},
                                         {"--pin", "maybe"},
                                         {"--imei", "123"},
                                         {"--baud"},
                                         {"--frobnicate"}}) {
        Options x;
        EXPECT_FALSE(phonesim::ParseCommandLine(bad, x, help, error)) << bad[0];
    }
}

TEST(PhoneSimCommandLine, GeneratedObjects) {
    Options o;
    bool help = false;
    std::string error;
    ASSERT_TRUE(phonesim::ParseCommandLine({"--generate", "PHOTO:1000"}, o, help, error)) << error;
    EXPECT_EQ("PHOTO", o.generatedCategory);
    EXPECT_EQ(1000, o.generatedObjects);
    // Both category and count are required, the count must be a plain non-negative number, and
    // 1000000 is refused.
    for (const char *bad : {"PHOTO", ":5", "PHOTO:", "PHOTO:-1", "PHOTO:1x", "PHOTO:1000000"}) {
        Options x;
        EXPECT_FALSE(phonesim::ParseCommandLine({"--generate", bad}, x, help, error)) << bad;
    }
}

}  // namespace
