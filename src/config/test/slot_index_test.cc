/*
 * Covers the slot index, a SlotIndex whose slots map goes from a key to an entry holding token_id,
 * token_prefix and access_expires_at. The tests check how its path is found, the JSON text it is
 * written as, parsing in object or positional form, and reading and writing the file. Writing
 * happens in steps: lock_slot_index is taken, stage_slot_index returns a StagedFile, and only that
 * file's commit puts the text at the path. read_slot_index takes no path and finds the file
 * through the environment, which is why the fixture places it in the sandbox's config directory.
 */
#include "src/config/slot_index.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "test/support/env_sandbox.h"

namespace orvel {
namespace {

using testing::EnvSandbox;

TEST(SlotIndexPath, OnlyHomeMustBeUtf8) {
  EnvSandbox sandbox;
  EnvSandbox::set("ORVEL_HOME", "/o\xff");
  // Unlike the credentials file path, ORVEL_HOME and XDG_CONFIG_HOME are used even when they are
  // not valid UTF-8.
  EXPECT_EQ(slot_index_path()->native(), "/o\xff/slots.json");
  EnvSandbox::unset("ORVEL_HOME");
  EnvSandbox::set("XDG_CONFIG_HOME", "/x\xff");
  EXPECT_EQ(slot_index_path()->native(), "/x\xff/orvel/slots.json");
  EnvSandbox::unset("XDG_CONFIG_HOME");
  EnvSandbox::set("HOME", "/h");
  EXPECT_EQ(slot_index_path()->native(), "/h/.config/orvel/slots.json");
  // Only HOME is refused for a byte that is not valid UTF-8.
  EnvSandbox::set("HOME", "/h\xff");
  Result<std::filesystem::path> none = slot_index_path();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().chain(), std::vector<std::string>{"HOME is required to locate the Orvel slot index"});
}

TEST(SlotIndexText, LayoutAndKeyOrder) {
  SlotIndex index;
  // Even an empty index writes the slots member.
  EXPECT_EQ(slot_index_text(index), "{\n  \"slots\": {}\n}");
  index.slots["persona:b"] = {std::nullopt, "pre", 5};
  index.slots["persona:a"] = {"id", std::nullopt, 0};
  // A default entry carries no strings; it is written with access_expires_at 0 and nothing else.
  index.slots["default"] = {};
  // Keys come out sorted, unset strings are left out, and every entry writes access_expires_at.
  EXPECT_EQ(slot_index_text(index),
            "{\n"
            "  \"slots\": {\n"
            "    \"default\": {\n"
            "      \"access_expires_at\": 0\n"
            "    },\n"
            "    \"persona:a\": {\n"
            "      \"token_id\": \"id\",\n"
            "      \"access_expires_at\": 0\n"
            "    },\n"
            "    \"persona:b\": {\n"
            "      \"token_prefix\": \"pre\",\n"
            "      \"access_expires_at\": 5\n"
            "    }\n"
            "  }\n"
            "}");
  // Parsing the written text gives back the same index.
  EXPECT_EQ(parse_slot_index(slot_index_text(index)).value(), index);
}

TEST(ParseSlotIndex, Cases) {
  struct Case {
    const char* text;
    std::optional<SlotIndex> want;
    const char* error;
  };
  SlotIndex one;
  one.slots["default"] = {"i", "p", 7};
  SlotIndex zero;
  zero.slots["k"] = {};
  // The slots member and every entry member may be absent; a missing access_expires_at reads as 0,
  // unlike in Credential. [] stands for an empty index, and an entry may be a positional array. A
  // repeated slot key keeps the later entry, but a repeated slots member is refused. More elements
  // than the positional forms hold are refused as trailing characters.
  const Case cases[] = {
      {"{}", SlotIndex{}, nullptr},
      {"[]", SlotIndex{}, nullptr},
      {R"({"other":[1,{"x":null}],"slots":{"default":{"token_id":"i","token_prefix":"p","access_expires_at":7}}})", one, nullptr},
      {R"([{"default":["i","p",7]}])", one, nullptr},
      {R"({"slots":{"k":{"token_id":null}}})", zero, nullptr},
      {R"({"slots":{"k":[]}})", zero, nullptr},
      {R"({"slots":{"default":{},"default":{"token_id":"i","token_prefix":"p","access_expires_at":7}}})", one, nullptr},
      {R"({"slots":null})", std::nullopt, "invalid type: null, expected a map at line 1 column 13"},
      {R"({"slots":{},"slots":{}})", std::nullopt, "duplicate field `slots` at line 1 column 19"},
      {R"([{},{}])", std::nullopt, "trailing characters at line 1 column 5"},
      {R"({"slots":{"k":{"access_expires_at":null}}})", std::nullopt,
       "invalid type: null, expected u64 at line 1 column 39"},
      {R"({"slots":{"k":[null,null,1,2]}})", std::nullopt, "trailing characters at line 1 column 28"},
      {R"({"slots":{"k":"x"}})", std::nullopt, "invalid type: string \"x\", expected struct SlotIndexEntry at line 1 column 17"},
      {R"("slots")", std::nullopt, "invalid type: string \"slots\", expected struct SlotIndex at line 1 column 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<SlotIndex> r = parse_slot_index(c.text);
    if (c.want) {
      ASSERT_TRUE(r) << r.error().report();
      EXPECT_EQ(r.value(), *c.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

class SlotIndexFileTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return sandbox_.config_dir() / "slots.json"; }
  EnvSandbox sandbox_;
};

// A missing file and a file of only white space both read as an empty index.
TEST_F(SlotIndexFileTest, ReadBlankOrMissingAndParseErrors) {
  EXPECT_EQ(read_slot_index().value(), SlotIndex{});
  EnvSandbox::write(file(), " \n\t");
  EXPECT_EQ(read_slot_index().value(), SlotIndex{});
  // Parse errors are wrapped with "parse slot index" and the path.
  EnvSandbox::write(file(), R"({"slots":null})");
  Result<SlotIndex> r = read_slot_index();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"parse slot index " + file().string(),
                                                        "invalid type: null, expected a map at line 1 column 13"}));
}

TEST_F(SlotIndexFileTest, NewFileIsNotOwnerOnlyAndAnExistingModeIsKept) {
  ::umask(022);
  // The umask of 022 makes 0644 the expected mode for a new file: the index is not made
  // owner-only.
  SlotIndex index;
  index.slots["default"] = {};
  // The lock is taken before staging, in the order the write expects.
  ASSERT_TRUE(lock_slot_index(file()));
  Result<StagedFile> staged = stage_slot_index(file(), index);
  ASSERT_TRUE(staged);
  EXPECT_FALSE(std::filesystem::exists(file())) << "nothing is in place before the commit";
  ASSERT_TRUE(staged->commit());
  struct stat st;
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // Only the permission bits are compared.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ::chmod(file().c_str(), 0600);
  // The file was narrowed to 0600 just above; the commit must keep that existing mode instead of
  // going back to 0644.
  index.slots["persona:x"] = {};
  ASSERT_TRUE(stage_slot_index(file(), index)->commit());
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(read_slot_index()->slots.size(), 2u);
}

TEST_F(SlotIndexFileTest, AnIndexThatCannotBeSeenIsAnErrorNotEmpty) {
  std::filesystem::create_directories(file().parent_path());
  // The two links point at each other, so resolving the path fails with an error other than "not
  // found".
  std::filesystem::create_symlink(file().filename().string() + ".loop", file());
  std::filesystem::create_symlink(file().filename(), file().string() + ".loop");
  Result<SlotIndex> r = read_slot_index();
  ASSERT_FALSE(r);
  // That failure is reported under "read slot index" rather than being read as an empty index.
  EXPECT_EQ(r.error().message(), "read slot index " + file().string());
}

TEST_F(SlotIndexFileTest, AnIndexThatCannotBePutInPlaceLeavesNoTemporary) {
  // A directory at the path lets staging succeed but makes the commit fail.
  std::filesystem::create_directories(file());
  Result<StagedFile> staged = stage_slot_index(file(), SlotIndex{});
  ASSERT_TRUE(staged);
  EXPECT_FALSE(staged->commit());
  // After the failed commit, the only entry left in the parent is that directory, so the staged
  // temporary was removed.
  EXPECT_TRUE(std::filesystem::is_directory(file()));
  for (const auto& entry : std::filesystem::directory_iterator(file().parent_path()))
    EXPECT_EQ(entry.path().filename(), "slots.json") << "left behind: " << entry.path();
}

}  // namespace
}  // namespace orvel
