/*
 * Exercises the stored form of a record, the override text, moving and comparing, and saving to
 * disk as root on behalf of a user. The byte-level tests build their input by hand from small
 * helpers, so a writer and reader that agreed on a wrong layout would still be caught. Input flows
 * from length-prefixed fields through Base64 behind a four-byte version into ReadStoredValue or
 * ApplyPatchDataOverride. The last fixture touches real files, runs only with an effective user id
 * of 0, and replaces process-wide platform settings that its TearDown has to put back.
 */
#include "app/OrvaneData.h"

#include "app/OrvaneTestSupport.h"
#include "datanodes/DNTranslator.h"
#include "platform/posix/CXPlatformGlue.h"
#include "system/CXFileSystem.h"
#include "system/CXMessageDigest.h"
#include "platform/posix/CXTestLoginSession.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class OrvaneDataTest : public ::testing::Test {
protected:
    // GoogleTest calls this once per suite, and the parameterised suites derived from this class
    // inherit it, so a full run calls DNTranslatorInit several times in one process.
    static void SetUpTestSuite() { DNTranslatorInit(); }
};

// Both conversions pass the length explicitly because stored values contain zero bytes: version 1
// starts with 00 00 00 01, and a conversion that stopped at the first zero would yield nothing.
std::string S(const CXString& text) { return std::string(text.GetCString(), text.GetLength()); }
CXString C(const std::string& text) { return CXString(text.data(), static_cast<unsigned long>(text.size())); }

// A length-prefixed string as the record blob holds it.
std::string Field(const std::string& text)
{
    std::string out;
    // Lengths up to 254 fit in one byte; 0xff is reserved as the mark that a four-byte big-endian
    // length follows. A text of 300 bytes therefore starts with ff 00 00 01 2c.
    if (text.size() < 255) {
        out += static_cast<char>(text.size());
    } else {
        out += '\xff';
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>((text.size() >> shift) & 0xff);
    }
    return out + text;
}

// Encodes through CXMessageDigest rather than the CXUUEncode call in MakeStoredValue, so expected
// values do not come from the function under test.
std::string Base64(const std::string& bytes) { return S(CXMessageDigest::EncodeBase64(C(bytes), CXStringArgument(""))); }

std::string Version(uint32_t version)
{
    // Each cast keeps the low eight bits, so 0x80000001 becomes 80 00 00 01. The list form keeps
    // zero bytes, which a C string literal would end at.
    return std::string({static_cast<char>(version >> 24), static_cast<char>(version >> 16), static_cast<char>(version >> 8),
                        static_cast<char>(version)});
}

// Leaves m_streams empty on purpose: the stream list is not part of the stored form, so a record
// with streams would not compare equal after a round trip. longLength appends that many bytes to
// the control address to push it past the short length form.
OrvaneData MakeRecord(const std::string& password, size_t longLength = 0)
{
    OrvaneData record;
    record.m_username = "player one";
    record.m_password = C(password);
    record.m_streamId = "beta";
    record.m_streamName = "Beta Channel";
    record.m_patchControlURI = C("https://patch.example/c.txt" + std::string(longLength, 'x'));
    record.m_patchDataURI = "https://patch.example/d.bin";
    return record;
}

struct RoundTripRow {
    const char* name;
    std::string password;
    size_t longLength;
};

class OrvaneDataRoundTrip : public OrvaneDataTest, public ::testing::WithParamInterface<RoundTripRow> {};

TEST_P(OrvaneDataRoundTrip, StoredValueReadsBackUnchanged)
{
    const OrvaneData record = MakeRecord(GetParam().password, GetParam().longLength);
    const CXString value = record.MakeStoredValue();
    // MakeStoredValue answers an empty string when encoding fails, so this stops the test before
    // the version is examined.
    ASSERT_GE(value.GetLength(), 4u);
    EXPECT_EQ(S(value).substr(0, 4), Version(1));
    // The text after the version is plain Base64 without line breaks.
    EXPECT_EQ(S(value).find_first_of("\r\n\" "), std::string::npos);

    OrvaneData back;
    ASSERT_TRUE(back.ReadStoredValue(value));
    EXPECT_TRUE(back == record);
    // Compares the password bytes directly, so the check does not rest on operator== alone.
    EXPECT_EQ(S(back.m_password), GetParam().password);
}

// The non-ASCII password contains 0xff, which marks a long length only in the length position and
// is ordinary data inside a text. LongLengthForm makes the control address 27 + 300 = 327 bytes,
// which needs the five-byte prefix.
INSTANTIATE_TEST_SUITE_P(Passwords, OrvaneDataRoundTrip,
                         ::testing::Values(RoundTripRow{"Plain", "secret", 0},
                                           RoundTripRow{"QuoteAndNonAscii", "a\"b\xc3\xa9\xff\x01z", 0},
                                           RoundTripRow{"Empty", "", 0},
                                           RoundTripRow{"LongLengthForm", "pw", 300},
                                           RoundTripRow{"Exactly254", "pw", 254 - 26}),
                         [](const ::testing::TestParamInfo<RoundTripRow>& info) { return std::string(info.param.name); });

// 255 is the smallest length that needs the long form, giving the prefix ff 00 00 00 ff. The five
// empty fields still take one zero byte each, so the blob is 5 + 255 + 5 = 265 bytes.
TEST_F(OrvaneDataTest, LongFieldUsesTheLongLengthForm)
{
    OrvaneData record;
    record.m_username = C(std::string(255, 'u'));
    const std::string value = S(record.MakeStoredValue());
    const std::string blob = Field(std::string(255, 'u')) + Field("") + Field("") + Field("") + Field("") + Field("");
    EXPECT_EQ(value, Version(1) + Base64(blob));
}

struct StoredRow {
    const char* name;
    std::string value;
    // The expected return value of ReadStoredValue. It can be true for an empty record, and false
    // while fields read before the fault are kept.
    bool usable;
    const char* username;
    const char* streamName;
    const char* controlURI;
};

class OrvaneDataStoredForms : public OrvaneDataTest, public ::testing::WithParamInterface<StoredRow> {};

TEST_P(OrvaneDataStoredForms, ReadsAsExpected)
{
    const StoredRow& row = GetParam();
    // Starting from a filled record shows that old values are cleared even when the new value is
    // refused.
    OrvaneData record = MakeRecord("left over");
    EXPECT_EQ(record.ReadStoredValue(C(row.value)), row.usable);
    EXPECT_EQ(S(record.m_username), row.username);
    EXPECT_EQ(S(record.m_streamName), row.streamName);
    EXPECT_EQ(S(record.m_patchControlURI), row.controlURI);
    EXPECT_TRUE(record.m_streams.empty());
}

// kSix is built from kFour and must stay below it, since these objects are initialised in order of
// definition. kFour is 2 + 2 + 2 + 7 = 13 bytes, and each address adds 10.
const std::string kFour = Field("u") + Field("p") + Field("s") + Field("Stream");
const std::string kSix = kFour + Field("file:///c") + Field("file:///d");

// Version 0 stops after four fields and ignores the 20 address bytes that follow. The huge version
// has its top bit set, so a signed comparison would see a negative number and accept it.
// VersionOnly decodes to an empty blob, and the reader returns true before the first field.
// BlobEndsEarly holds 4 bytes: after two fields the position equals the size, which is a usable
// end. In the last row the fourth field claims 0x7fffffff bytes, so reading it fails.
INSTANTIATE_TEST_SUITE_P(
    Values, OrvaneDataStoredForms,
    ::testing::Values(
        StoredRow{"Version0HasNoAddresses", Version(0) + Base64(kSix), true, "u", "Stream", ""},
        StoredRow{"Version1", Version(1) + Base64(kSix), true, "u", "Stream", "file:///c"},
        StoredRow{"Version2IsLeftAlone", Version(2) + Base64(kSix), false, "", "", ""},
        StoredRow{"HugeVersionIsLeftAlone", Version(0x80000001u) + Base64(kSix), false, "", "", ""},
        StoredRow{"ShorterThanTheVersion", std::string("\0\0\1", 3), true, "", "", ""},
        StoredRow{"VersionOnly", Version(1), true, "", "", ""},
        StoredRow{"BadBase64", Version(1) + "dQ!!", false, "", "", ""},
        StoredRow{"IncompleteBase64Group", Version(1) + Base64(kSix).substr(0, 5), false, "", "", ""},
        StoredRow{"WhiteSpaceInBase64IsSkipped", Version(1) + Base64(kSix).insert(4, "\r\n "), true, "u", "Stream",
                  "file:///c"},
        StoredRow{"BlobEndsEarly", Version(1) + Base64(Field("u") + Field("p")), true, "u", "", ""},
        // A length that runs past the blob: the fields before it stay, nothing is made up after it.
        StoredRow{"LengthRunsPastTheEnd", Version(1) + Base64(Field("u") + Field("p") + Field("s") + "\xff\x7f\xff\xff\xff"),
                  false, "u", "", ""}),
    [](const ::testing::TestParamInfo<StoredRow>& info) { return std::string(info.param.name); });

struct OverrideRow {
    const char* name;
    std::string text; // before Base64, unless raw
    // When set, text goes to the override unchanged, which lets a row supply text that is not
    // valid Base64.
    bool raw;
    const char* username;
    const char* password;
    const char* streamId;
};

class OrvaneDataOverride : public OrvaneDataTest, public ::testing::WithParamInterface<OverrideRow> {};

TEST_P(OrvaneDataOverride, ChangesOnlyThePresentKeys)
{
    const OverrideRow& row = GetParam();
    OrvaneData record = MakeRecord("saved");
    // Gives the stream list an entry, so the later comparison would notice an override that
    // cleared it.
    record.m_streams[CXString("beta")] = "Beta Channel";
    const OrvaneData before = record;
    record.ApplyPatchDataOverride(C(row.raw ? row.text : Base64(row.text)));
    EXPECT_EQ(S(record.m_username), row.username);
    EXPECT_EQ(S(record.m_password), row.password);
    EXPECT_EQ(S(record.m_streamId), row.streamId);
    // Never touched by an override.
    EXPECT_TRUE(record.m_streamName == before.m_streamName);
    EXPECT_TRUE(record.m_streams == before.m_streams);
    EXPECT_TRUE(record.m_patchControlURI == before.m_patchControlURI);
    EXPECT_TRUE(record.m_patchDataURI == before.m_patchDataURI);
}

// In the configuration text a doubled quote inside quotes stands for one, so "p""q" reads as p"q.
// A key present with an empty value empties its member, while an absent key leaves it. The
// incomplete row has 15 characters, so its last group of four is one short.
INSTANTIATE_TEST_SUITE_P(
    Texts, OrvaneDataOverride,
    ::testing::Values(OverrideRow{"StreamIdOnly", "stream-id release\n", false, "player one", "saved", "release"},
                      OverrideRow{"AllThree", "username \"a b\"\npassword \"p\"\"q\"\nstream-id x\n", false, "a b", "p\"q", "x"},
                      OverrideRow{"EmptyValueEmpties", "password \"\"\n", false, "player one", "", "beta"},
                      OverrideRow{"OtherKeysIgnored", "stream-name zzz\npatch-data-file y\n", false, "player one", "saved", "beta"},
                      OverrideRow{"InvalidBase64ChangesNothing", "c3RyZWFtLWlk!IHg=", true, "player one", "saved", "beta"},
                      OverrideRow{"IncompleteGroupChangesNothing", "c3RyZWFtLWlkIHg", true, "player one", "saved", "beta"},
                      OverrideRow{"EmptyTextChangesNothing", "", true, "player one", "saved", "beta"}),
    [](const ::testing::TestParamInfo<OverrideRow>& info) { return std::string(info.param.name); });

TEST_F(OrvaneDataTest, MoveLeavesTheSourceEmptyAndEqualityCoversTheStreamList)
{
    OrvaneData source = MakeRecord("pw");
    source.m_streams[CXString("a")] = "A";
    OrvaneData copy = source;
    EXPECT_TRUE(copy == source);
    // Changes only the name under an existing id, so the maps keep equal sizes and keys and differ
    // in a value alone.
    copy.m_streams[CXString("a")] = "other";
    EXPECT_FALSE(copy == source);

    OrvaneData moved;
    moved = std::move(source);
    EXPECT_EQ(S(moved.m_password), "pw");
    EXPECT_EQ(moved.m_streams.size(), 1u);
    // Reading the source after the move is well defined here because the move assignment ends by
    // calling Clear on it.
    EXPECT_TRUE(source == OrvaneData());
}

// A root instance acting for a user keeps the record in the user's settings folder with the user's
// rights: what it makes there is the user's, and a link there leads it nowhere the user could not go.
class OrvaneDataAsTheUserTest : public ::testing::Test {
protected:
    // Builds a home owned by the user beside a folder owned by root, then makes the process look
    // as if pkexec had started it for that user. Skipping here leaves out the test body, but
    // TearDown still runs.
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "acting for another user needs root";
        OrvaneTestInitFramework();
        // The user needs search permission on this folder to reach the home inside it.
        ASSERT_EQ(chmod(m_folder.Path().c_str(), 0755), 0);
        m_home = m_folder / "home";
        ASSERT_EQ(mkdir(m_home.c_str(), 0755), 0);
        ASSERT_EQ(chown(m_home.c_str(), kUser, kUser), 0);
        m_outside = m_folder / "root-only";
        // Mode 0755 lets the user look inside, but only root, its owner, can create entries there.
        ASSERT_EQ(mkdir(m_outside.c_str(), 0755), 0);
        CXFileSystem::SetUserHomeForTesting(CXFilePath(m_home.c_str()));
        // Other names answer null, so variables of the real environment cannot influence who
        // counts as the invoking user. The text must match kUser.
        SetPlatformEnvironmentForTesting([](const char* name) -> const char* {
            return std::string(name) == "PKEXEC_UID" ? "4242" : nullptr;
        });
        SetPlatformUserIDsForTesting(0, 0);
        // pkexec asked in the user's own login session.
        m_login.emplace(kUser);
        CX_ASSERT_LOGIN_SESSION(*m_login);
    }
    // These overrides outlive the fixture object, so they are undone here for tests that run later
    // in the process.
    void TearDown() override
    {
        SetPlatformEnvironmentForTesting(nullptr);
        ResetPlatformUserIDsForTesting();
        CXFileSystem::SetUserHomeForTesting(CXFilePath());
    }
    static bool Save()
    {
        OrvaneData record;
        record.m_username = "player";
        return record.SaveDataForPatchFilepath("com.example.game", CXFilePath("/opt/Game"));
    }

    static constexpr uid_t kUser = 4242;
    OrvaneTestFolder m_folder;
    std::string m_home;
    std::string m_outside;
    // Optional so that the session starts only after the root check and the faked environment in
    // SetUp.
    std::optional<CXTestLoginSession> m_login;
};

TEST_F(OrvaneDataAsTheUserTest, EverythingMadeBelongsToTheUser)
{
    ASSERT_TRUE(Save());
    const std::string folder = m_home + "/.config/com.example.game";
    for (const std::string& made : {m_home + "/.config", folder, folder + "/orvane-settings.dat",
                                    folder + "/orvane-settings.dat.lock"}) {
        struct stat st;
        // lstat examines the entry itself, so a symbolic link would be judged by its own owner and
        // not by its target's.
        ASSERT_EQ(lstat(made.c_str(), &st), 0) << made;
        EXPECT_EQ(st.st_uid, kUser) << made;
        EXPECT_EQ(st.st_gid, kUser) << made;
    }
    OrvaneData back;
    back.LoadDataForPatchFilepath("com.example.game", CXFilePath("/opt/Game"));
    EXPECT_EQ(S(back.m_username), "player");
    // The thread is root's again: it may write where the user may not.
    EXPECT_EQ(mkdir((m_outside + "/root").c_str(), 0700), 0);
}

TEST_F(OrvaneDataAsTheUserTest, LinksInTheSettingsFolderLeadNowhereOutsideTheHome)
{
    struct Row {
        const char* name;
        const char* link; // below the home, leading to the folder of root's
        const char* before; // a folder of the user's made first, or null
    };
    const Row rows[] = {
        {"ConfigFolder", "/.config", nullptr},
        {"ProductFolder", "/.config/com.example.game", "/.config"},
    };
    for (const Row& row : rows) {
        // Removes a link left by the previous row without following it, so the outside folder
        // survives and symlink finds the name free.
        std::filesystem::remove_all(m_home + "/.config");
        if (row.before) {
            ASSERT_EQ(mkdir((m_home + row.before).c_str(), 0700), 0);
            // Root made the folder, so it is handed to the user; otherwise the save could fail for
            // lack of rights there before the link mattered.
            ASSERT_EQ(chown((m_home + row.before).c_str(), kUser, kUser), 0);
        }
        ASSERT_EQ(symlink(m_outside.c_str(), (m_home + row.link).c_str()), 0);
        EXPECT_FALSE(Save()) << row.name;
        // A failed save is not enough: this also shows that no lock or partial file was created
        // through the link.
        EXPECT_TRUE(std::filesystem::is_empty(m_outside)) << row.name;
    }
}

} // namespace
