#include "store/uidl_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace quillet {
namespace {

class UidlStoreTest : public testing::SandboxTest {
 protected:
  std::string Path() { return dirs().config + "/qlt3uidl.mbx"; }
  std::unique_ptr<MailboxStates> Load() {
    auto states = std::make_unique<MailboxStates>();
    LoadUidlStore(Path(), kSettingsMagicField, *states);
    return states;
  }
  static constexpr char kSettingsMagicField[16] = "QUILLETS_V300";
};

TEST_F(UidlStoreTest, RoundTripKeepsEveryListAndHasTheDocumentedLayout) {
  auto states = std::make_unique<MailboxStates>();
  (*states)[0].uids = {"id-a", "id-b"};
  (*states)[9].uids.resize(4096);
  (*states)[9].uids[4095] = "last";
  ASSERT_TRUE(SaveUidlStore(Path(), *states));

  std::vector<uint8_t> file = ReadFile(Path());
  ASSERT_EQ(file.size(), 2949176u);
  int32_t count9;
  std::memcpy(&count9, file.data() + 294916 * 9, 4);
  EXPECT_EQ(count9, 4096);
  EXPECT_STREQ(reinterpret_cast<const char*>(file.data() + 4 + 72), "id-b");
  EXPECT_STREQ(reinterpret_cast<const char*>(file.data() + 294916 * 9 + 4 + 72 * 4095), "last");
  EXPECT_STREQ(reinterpret_cast<const char*>(file.data() + 2949160), "QUILLETS_V300");

  auto loaded = Load();
  EXPECT_EQ((*loaded)[0].uids, (*states)[0].uids);
  EXPECT_EQ((*loaded)[9].uid_count(), 4096);
  EXPECT_EQ((*loaded)[9].uids[4095], "last");
  EXPECT_FALSE(Exists(dirs().config + "/qlt3uidl.more"));  // nothing overflows
}

TEST_F(UidlStoreTest, DamagedStoresGiveEmptyListsExactlyWhereTheyMust) {
  auto states = std::make_unique<MailboxStates>();
  for (int k = 0; k < kAccountCount; ++k) (*states)[k].uids = {"keep"};
  ASSERT_TRUE(SaveUidlStore(Path(), *states));
  std::vector<uint8_t> good = ReadFile(Path());

  // A count out of range empties that account only.
  std::vector<uint8_t> bad_count = good;
  int32_t five_thousand = 5000;
  std::memcpy(bad_count.data() + 294916 * 3, &five_thousand, 4);
  WriteFile(Path(), bad_count.data(), bad_count.size());
  auto loaded = Load();
  EXPECT_EQ((*loaded)[3].uid_count(), 0);
  EXPECT_EQ((*loaded)[2].uid_count(), 1);
  EXPECT_EQ((*loaded)[4].uid_count(), 1);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> wrong_magic = good;
  wrong_magic[2949160] = 'X';
  std::vector<uint8_t> short_file(good.begin(), good.begin() + 1000000);
  Case emptied[] = {{"wrong magic", wrong_magic}, {"short", short_file}, {"empty", {}}};
  for (const Case& c : emptied) {
    SCOPED_TRACE(c.what);
    WriteFile(Path(), c.bytes.data(), c.bytes.size());
    loaded = Load();
    for (const MailboxState& st : *loaded) EXPECT_TRUE(st.uids.empty());
  }
}

TEST_F(UidlStoreTest, UnterminatedIdsAreCutAtSeventyBytes) {
  std::vector<uint8_t> file(2949176, 'z');
  int32_t one = 1;
  for (int k = 0; k < kAccountCount; ++k) std::memcpy(file.data() + 294916 * k, &one, 4);
  std::memset(file.data() + 2949160, 0, 16);
  std::memcpy(file.data() + 2949160, "QUILLETS_V300", 13);
  ASSERT_TRUE(EnsureDirectory(dirs().config));
  WriteFile(Path(), file.data(), file.size());
  auto loaded = Load();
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
  EXPECT_FALSE(journal.Record(1, "has blank"));  // no ID of a listing looks like that
  MailboxStates states;
  states[1].uids = {"one"};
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
  EXPECT_TRUE(journal.Clear());
  MailboxStates empty;
  EXPECT_EQ(journal.Replay(empty), 0);
  struct stat st {};
  ASSERT_TRUE(journal.Record(0, "again"));
  ASSERT_EQ(stat(journal.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace quillet
