/*
 * Tests the on-disk store of retrieved message IDs per account and the journal that records
 * changes between saves. The main file has one block per account: a 4-byte count and 4096 slots of
 * 72 bytes each, followed by a 16-byte magic trailer. IDs that do not fit go to a .more file
 * beside it. A save that changes something moves the previous files to .bak, and a damaged load
 * falls back to that generation or marks the IDs as lost. UidJournal appends records that Replay
 * adds to a MailboxStates, and Restart rewrites the journal with only what remains unsettled.
 */
#include "store/uidl_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/sandbox.h"

namespace quillet {
namespace {

class UidlStoreTest : public testing::SandboxTest {
 protected:
  // The store lives in the sandbox's config directory, so each test starts without one.
  std::string Path() { return dirs().config + "/qlt3uidl.mbx"; }
  std::unique_ptr<MailboxStates> Load() {
    auto states = std::make_unique<MailboxStates>();
    LoadUidlStore(Path(), kSettingsMagicField, *states);
    return states;
  }
  // Sixteen bytes, the width of the store's trailer; the magic must match it for a load to accept
  // the file.
  static constexpr char kSettingsMagicField[16] = "QUILLETS_V300";
};

TEST_F(UidlStoreTest, RoundTripKeepsEveryListAndHasTheDocumentedLayout) {
  auto states = std::make_unique<MailboxStates>();
  (*states)[0].uids = {"id-a", "id-b"};
  (*states)[9].uids.resize(4096);
  (*states)[9].uids[4095] = "last";
  ASSERT_TRUE(SaveUidlStore(Path(), *states));

  std::vector<uint8_t> file = ReadFile(Path());
  // 10 accounts × (4 + 72×4096 = 294916) bytes = 2949160, plus the 16-byte trailer, gives 2949176.
  ASSERT_EQ(file.size(), 2949176u);
  int32_t count9;
  std::memcpy(&count9, file.data() + 294916 * 9, 4);
  EXPECT_EQ(count9, 4096);
  // Account 0's second ID sits after the 4-byte count and one 72-byte slot.
  EXPECT_STREQ(reinterpret_cast<const char*>(file.data() + 4 + 72), "id-b");
  EXPECT_STREQ(reinterpret_cast<const char*>(file.data() + 294916 * 9 + 4 + 72 * 4095), "last");
  // The magic starts right after the ten account blocks, at 10 × 294916.
  EXPECT_STREQ(reinterpret_cast<const char*>(file.data() + 2949160), "QUILLETS_V300");

  auto loaded = Load();
  EXPECT_EQ((*loaded)[0].uids, (*states)[0].uids);
  EXPECT_EQ((*loaded)[9].uid_count(), 4096);
  EXPECT_EQ((*loaded)[9].uids[4095], "last");
  EXPECT_FALSE(Exists(dirs().config + "/qlt3uidl.more"));  // nothing overflows

  // Saving the same lists again writes nothing: the file stays the one in
  // place, and no generation is pushed out.
  struct stat before {
  }, after{};
  // An unchanged save must keep the same inode and create no .bak.
  ASSERT_EQ(stat(Path().c_str(), &before), 0);
  ASSERT_TRUE(SaveUidlStore(Path(), *loaded));
  ASSERT_EQ(stat(Path().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_FALSE(Exists(Path() + ".bak"));
  (*loaded)[1].uids = {"new"};
  ASSERT_TRUE(SaveUidlStore(Path(), *loaded));
  ASSERT_EQ(stat(Path().c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadFile(Path() + ".bak"), file);
}

// A damaged store is never taken for an empty one (that would forward the
// mailbox again): it is reported, and the previous generation is used; when
// that is damaged too, the accounts are marked as having lost their IDs.
TEST_F(UidlStoreTest, DamagedStoresAreReportedAndThePreviousGenerationIsUsed) {
  auto states = std::make_unique<MailboxStates>();
  for (int k = 0; k < kAccountCount; ++k) (*states)[k].uids = {"first"};
  ASSERT_TRUE(SaveUidlStore(Path(), *states));
  for (int k = 0; k < kAccountCount; ++k) (*states)[k].uids = {"first", "second"};
  // After two saves, .bak holds the {"first"} generation that the damaged cases fall back to.
  ASSERT_TRUE(SaveUidlStore(Path(), *states));
  std::vector<uint8_t> good = ReadFile(Path());
  std::vector<uint8_t> backup = ReadFile(Path() + ".bak");

  std::vector<uint8_t> bad_count = good;
  int32_t five_thousand = 5000;
  // 5000 is more than the 4096 slots a block has.
  std::memcpy(bad_count.data() + 294916 * 3, &five_thousand, 4);
  std::vector<uint8_t> wrong_magic = good;
  wrong_magic[2949160] = 'X';
  std::vector<uint8_t> overwritten = good;
  std::memcpy(overwritten.data() + 4, "other", 5);  // the layout is right, the content is not
  std::vector<uint8_t> short_file(good.begin(), good.begin() + 1000000);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {{"a count out of range", bad_count},
               {"wrong magic", wrong_magic},
               {"overwritten", overwritten},
               {"short", short_file},
               {"empty", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case writes its damaged main file over an intact backup.
    WriteFile(Path(), c.bytes.data(), c.bytes.size());
    WriteFile(Path() + ".bak", backup.data(), backup.size());
    auto loaded = std::make_unique<MailboxStates>();
    StoreLoad load = LoadUidlStore(Path(), kSettingsMagicField, *loaded);
    EXPECT_FALSE(load.lost);
    // There must be exactly one problem, naming both the damaged file and the backup that replaced
    // it.
    ASSERT_EQ(load.problems.size(), 1u);
    EXPECT_NE(load.problems[0].find(Path()), std::string::npos) << load.problems[0];
    EXPECT_NE(load.problems[0].find(Path() + ".bak"), std::string::npos) << load.problems[0];
    for (const MailboxState& st : *loaded) {
      EXPECT_EQ(st.uids, std::vector<std::string>{"first"});
      EXPECT_FALSE(st.ids_lost);
    }
    // With the backup damaged too, nothing is taken and the loss is told.
    std::vector<uint8_t> spoilt_backup = backup;
    // Flipping one bit is enough for the backup to count as damaged too.
    spoilt_backup[100] ^= 1;
    WriteFile(Path() + ".bak", spoilt_backup.data(), spoilt_backup.size());
    loaded = std::make_unique<MailboxStates>();
    load = LoadUidlStore(Path(), kSettingsMagicField, *loaded);
    EXPECT_TRUE(load.lost);
    for (const MailboxState& st : *loaded) {
      EXPECT_TRUE(st.uids.empty());
      EXPECT_TRUE(st.ids_lost);
    }
  }
  // A missing store whose digests say it existed is damaged too.
  std::remove(Path().c_str());
  std::remove((Path() + ".bak").c_str());
  auto loaded = std::make_unique<MailboxStates>();
  EXPECT_TRUE(LoadUidlStore(Path(), kSettingsMagicField, *loaded).lost);
}

TEST_F(UidlStoreTest, ADamagedOverflowFileIsReportedAndItsPreviousGenerationUsed) {
  auto states = std::make_unique<MailboxStates>();
  // 4100 IDs exceed the 4096 slots, so the rest spill into the .more file.
  for (int i = 0; i < 4100; ++i) (*states)[1].uids.push_back("a" + std::to_string(i));
  ASSERT_TRUE(SaveUidlStore(Path(), *states));
  (*states)[1].uids.push_back("newest");
  ASSERT_TRUE(SaveUidlStore(Path(), *states));
  std::string more = dirs().config + "/qlt3uidl.more";
  std::string text = ReadText(more);
  // Dropping the last 3 bytes leaves the final line incomplete.
  WriteFile(more, text.substr(0, text.size() - 3));  // cut inside a line
  auto loaded = std::make_unique<MailboxStates>();
  StoreLoad load = LoadUidlStore(Path(), kSettingsMagicField, *loaded);
  EXPECT_FALSE(load.lost);
  ASSERT_EQ(load.problems.size(), 1u);
  EXPECT_NE(load.problems[0].find(more), std::string::npos);
  EXPECT_EQ((*loaded)[1].uid_count(), 4100);  // the previous generation's
  // A damaged previous generation of .more as well means the IDs are lost.
  WriteFile(more + ".bak", "1 a4096\ngarbage\n");
  loaded = std::make_unique<MailboxStates>();
  EXPECT_TRUE(LoadUidlStore(Path(), kSettingsMagicField, *loaded).lost);
}

TEST_F(UidlStoreTest, UnterminatedIdsAreCutAtSeventyBytes) {
  // Every slot byte is 'z' with no NUL, and each account's count is 1.
  std::vector<uint8_t> file(2949176, 'z');
  int32_t one = 1;
  for (int k = 0; k < kAccountCount; ++k) std::memcpy(file.data() + 294916 * k, &one, 4);
  std::memset(file.data() + 2949160, 0, 16);
  std::memcpy(file.data() + 2949160, "QUILLETS_V300", 13);
  // The config directory must exist before the file is written into it.
  ASSERT_TRUE(EnsureDirectory(dirs().config));
  WriteFile(Path(), file.data(), file.size());
  auto loaded = Load();
  // An ID with no terminator is read as the slot's first 70 bytes.
  EXPECT_EQ((*loaded)[5].uids, std::vector<std::string>{std::string(70, 'z')});
}

TEST_F(UidlStoreTest, MissingStoreKeepsTheListsEmpty) {
  auto loaded = Load();
  EXPECT_EQ((*loaded)[0].uid_count(), 0);
}

TEST_F(UidlStoreTest, IdsBeyondTheSlotsAndLongerThanSeventyBytesAreKeptApart) {
  auto states = std::make_unique<MailboxStates>();
  std::string prefix(900, 'p');
  for (int i = 0; i < 10000; ++i) (*states)[2].uids.push_back("id" + std::to_string(i));
  (*states)[4].uids = {prefix + "1", prefix + "2", "short"};
  ASSERT_TRUE(SaveUidlStore(Path(), *states));
  EXPECT_EQ(ReadFile(Path()).size(), 2949176u);
  EXPECT_TRUE(Exists(dirs().config + "/qlt3uidl.more"));
  auto loaded = Load();
  EXPECT_EQ((*loaded)[2].uids, (*states)[2].uids);
  // Long IDs that share their first 900 bytes stay apart, though a slot holds 70.
  const std::vector<std::string>& kept = (*loaded)[4].uids;
  ASSERT_EQ(kept.size(), 3u);
  // Stored long IDs may differ from the originals, so they are compared with SameUid, which still
  // tells the two 901-byte IDs apart.
  EXPECT_TRUE(SameUid(kept[0], prefix + "1"));
  EXPECT_FALSE(SameUid(kept[0], prefix + "2"));
  EXPECT_TRUE(SameUid(kept[1], prefix + "2"));
  EXPECT_EQ(kept[2], "short");
  // When nothing overflows any more, the file beside the store goes.
  (*states)[2].uids.resize(10);
  ASSERT_TRUE(SaveUidlStore(Path(), *states));
  EXPECT_FALSE(Exists(dirs().config + "/qlt3uidl.more"));
}

TEST_F(UidlStoreTest, TheJournalAddsWhatACrashLeftOutAndNeverACutLine) {
  UidJournal journal;
  journal.SetPath(dirs().current + "/qlt3uidl.jnl");
  ASSERT_TRUE(journal.Record(1, "one"));
  ASSERT_TRUE(journal.Record(1, "two"));
  ASSERT_TRUE(journal.Record(3, std::string(200, 'x')));
  // Recording fails for an ID that contains a blank.
  EXPECT_FALSE(journal.Record(1, "has blank"));  // no ID of a listing looks like that
  MailboxStates states;
  states[1].uids = {"one"};
  // Two records are added: "two" and the 200-byte ID; "one" is already present.
  EXPECT_EQ(journal.Replay(states), 2);
  EXPECT_EQ(states[1].uids, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(states[3].uids, std::vector<std::string>{std::string(200, 'x')});
  EXPECT_EQ(journal.Replay(states), 0);  // replaying twice adds nothing
  struct Case {
    const char* text;
    size_t added;
  } cases[] = {{"2 a\n2 b", 1}, {"2 a\n\n9\nx y\n12 z\n2 \n", 1}, {"2 a\x01\n2 c\n", 1}};
  for (const Case& c : cases) {
    MailboxStates fresh;
    EXPECT_EQ(ReplayJournalText(c.text, fresh), static_cast<int>(c.added)) << c.text;
  }
  MailboxStates empty;
  // Restarting from empty states leaves nothing to replay.
  EXPECT_TRUE(journal.Restart(empty));
  EXPECT_EQ(journal.Replay(empty), 0);
  struct stat st {};
  ASSERT_TRUE(journal.Record(0, "again"));
  ASSERT_EQ(stat(journal.path().c_str(), &st), 0);
  // The journal file is created readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(UidlStoreTest, TheJournalKeepsOwedDeletionsAndLostIdsUntilTheyAreSettled) {
  UidJournal journal;
  journal.SetPath(dirs().config + "/qlt3uidl.jnl");  // made on the first write
  ASSERT_TRUE(journal.RecordOwed(2, "m1"));
  ASSERT_TRUE(journal.RecordOwed(2, "m2"));
  ASSERT_TRUE(journal.RecordDeleted(2, "m1"));
  ASSERT_TRUE(journal.RecordLost(5));
  ASSERT_TRUE(journal.RecordLost(6));
  ASSERT_TRUE(journal.RecordFound(6));
  MailboxStates states;
  EXPECT_EQ(journal.Replay(states), 2);
  // m1 was owed and then deleted, so only m2 stays owed; account 6 was found after being lost.
  EXPECT_EQ(states[2].owed, (std::unordered_set<std::string>{"m2"}));
  EXPECT_TRUE(states[5].ids_lost);
  EXPECT_FALSE(states[6].ids_lost);
  // A restart keeps only what is unsettled.
  ASSERT_TRUE(journal.Restart(states));
  MailboxStates again;
  EXPECT_EQ(journal.Replay(again), 1);  // an ID owed its deletion was handled too
  EXPECT_EQ(again[2].uids, std::vector<std::string>{"m2"});
  EXPECT_EQ(again[2].owed, (std::unordered_set<std::string>{"m2"}));
  EXPECT_TRUE(again[5].ids_lost);
  // A line whose check fails is counted, never taken; a legacy line is.
  std::string text = ReadText(journal.path());
  std::string spoilt = JournalLine("3 good");
  // Changing one byte of a checked line makes its check fail.
  spoilt[2] = 'b';
  // Appends a spoilt checked line, an unchecked legacy line and an unterminated fragment.
  WriteFile(journal.path(), text + spoilt + "4 legacy\n" + JournalLine("D 3 x").substr(0, 5));
  MailboxStates checked;
  int damaged = 0;
  EXPECT_EQ(journal.Replay(checked, &damaged), 2);  // "m2" (owed) and "legacy"
  // Only the spoilt line counts as damaged; the cut fragment is ignored.
  EXPECT_EQ(damaged, 1);
  EXPECT_EQ(checked[4].uids, std::vector<std::string>{"legacy"});
  EXPECT_TRUE(checked[3].uids.empty());
}

}  // namespace
}  // namespace quillet
