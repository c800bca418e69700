/*
 * Tests loading and saving the fixed-size binary settings file, whose bytes are all stored with
 * their two nibbles exchanged. ImageBuilder writes a plain image at known offsets without using
 * the program's writer, and FileBytes exchanges the nibbles to give what goes on disk; SaneImage
 * adds values the load repairs would otherwise replace. The SettingsTest fixture loads from a
 * current directory and a config directory on a 1280 by 1024 screen and writes images into either.
 * The cases cover defaults, reading field by field, the saved layout, repairs of bad values, which
 * directory wins, damaged files set aside, reserved bytes, the window rectangle, failing saves and
 * the text file of connection settings.
 */
#include "store/settings_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "support/sandbox.h"

namespace quillet {
namespace {

using testing::SandboxTest;

// A settings image assembled by hand from the documented offsets, then stored
// with its nibbles exchanged, independently of the program's own writer.
class ImageBuilder {
 public:
  // The image is kSettingsFileSize zero bytes with the magic text at offset 0; the setters place
  // everything else.
  ImageBuilder() : image_(kSettingsFileSize, 0) { Text(0, "QUILLETS_V300"); }
  static size_t Acct(int k, size_t offset) {
    // The global block takes 1100 bytes and each account record 33383, so account 3 begins at 1100
    // + 3 × 33383 = 101249.
    return 1100 + 33383 * static_cast<size_t>(k) + offset;
  }
  // Values are copied in the machine's own byte order; the save test reads them back low byte
  // first.
  ImageBuilder& I16(size_t offset, int16_t v) { return Put(offset, &v, 2); }
  ImageBuilder& I32(size_t offset, int32_t v) { return Put(offset, &v, 4); }
  ImageBuilder& U8(size_t offset, uint8_t v) { return Put(offset, &v, 1); }
  ImageBuilder& Text(size_t offset, const std::string& s) {
    return Put(offset, s.data(), s.size());
  }
  // Callers keep offset + n within the image.
  ImageBuilder& Put(size_t offset, const void* p, size_t n) {
    std::memcpy(image_.data() + offset, p, n);
    return *this;
  }
  std::vector<uint8_t> FileBytes() const {
    std::vector<uint8_t> out = image_;
    // Exchanges the two halves of each byte as the file stores them: 0x51 becomes 0x15 and 0xAB
    // becomes 0xBA.
    for (uint8_t& b : out) b = static_cast<uint8_t>(((b & 0x0F) << 4) | ((b & 0xF0) >> 4));
    return out;
  }
  std::vector<uint8_t>& image() { return image_; }

 private:
  std::vector<uint8_t> image_;
};

// A valid image with every default the load fix-ups would otherwise repair.
ImageBuilder SaneImage() {
  ImageBuilder b;
  int16_t widths[6] = {90, 91, 92, 93, 94, 95};
  // Six column widths, 90 to 95, fill bytes 16 to 27; next come a window width of 700, a height of
  // 400, an x of 10 and a y of 20, the values the window test expects back when no rectangle is
  // recorded.
  b.Put(16, widths, sizeof widths).I16(28, 700).I16(30, 400).I16(32, 10).I16(34, 20);
  b.I16(44, 1).I32(80, 60).I16(90, 1).I32(92, 30);
  // Every account gets in-range values at the offsets the load repairs look at, so none of them is
  // replaced.
  for (int k = 0; k < 10; ++k) {
    b.Text(ImageBuilder::Acct(k, 1553), "> |").I16(ImageBuilder::Acct(k, 2597), 100);
    b.I16(ImageBuilder::Acct(k, 2599), 1).I16(ImageBuilder::Acct(k, 3641), 10);
    b.I16(ImageBuilder::Acct(k, 3907), 16).I16(ImageBuilder::Acct(k, 4143), 10);
  }
  return b;
}

class SettingsTest : public SandboxTest {
 protected:
  std::unique_ptr<Settings> Load(bool* data_is_current = nullptr) {
    auto s = std::make_unique<Settings>();
    SettingsPaths paths{dirs().current, dirs().config, false};
    LoadSettings(*s, paths, screen_);
    // LoadSettings reports through paths.data_is_current whether the file came from the current
    // directory; Load passes that out only when asked.
    if (data_is_current != nullptr) *data_is_current = paths.data_is_current;
    return s;
  }
  void WriteImage(const std::string& dir, const std::vector<uint8_t>& bytes) {
    // The directory is created first, since the sandbox may not have it yet.
    EnsureDirectory(dir);
    WriteFile(dir + "/quillet3.prf", bytes.data(), bytes.size());
  }
  ScreenSize screen_{1280, 1024};
};

TEST(SettingsLayout, FieldTablesTileTheRecordsExactly) {
  struct Case {
    std::span<const FieldInfo> table;
    size_t size;
  } cases[] = {{GlobalFields(), kGlobalSize}, {AccountFields(), kAccountSize}};
  for (const Case& c : cases) {
    std::vector<FieldInfo> fields(c.table.begin(), c.table.end());
    // Sorted by offset, each field must start where the one before ended and the last must end at
    // the record size, so no byte is left out or shared.
    std::sort(fields.begin(), fields.end(),
              [](const FieldInfo& a, const FieldInfo& b) { return a.file_offset < b.file_offset; });
    size_t next = 0;
    for (const FieldInfo& f : fields) {
      EXPECT_EQ(f.file_offset, next) << f.name;
      next = f.file_offset + f.size;
    }
    EXPECT_EQ(next, c.size);
  }
  // 1100 + 10 × 33383 = 334930: the global record and ten account records fill the file exactly.
  EXPECT_EQ(kSettingsFileSize, 334930u);
}

TEST_F(SettingsTest, NoFileAnywhereGivesTheDefaults) {
  // Starts true, so a false result shows the load set it.
  bool current = true;
  auto s = Load(&current);
  EXPECT_FALSE(current);
  const GlobalSettings& g = s->global;
  EXPECT_STREQ(g.magic, "QUILLETS_V300");
  EXPECT_EQ(std::vector<int16_t>(g.history_column_widths, g.history_column_widths + 6),
            (std::vector<int16_t>{100, 100, 120, 250, 120, 120}));
  EXPECT_EQ(g.window_width, 825);
  EXPECT_EQ(g.window_height, 415);
  // Centred on the 1280 by 1024 screen: (1280 - 825) / 2 = 227 and (1024 - 415) / 2 = 304.
  EXPECT_EQ(g.window_x, (1280 - 825) / 2);
  EXPECT_EQ(g.window_y, (1024 - 415) / 2);
  EXPECT_EQ(g.receive_buffer_level, 1);
  EXPECT_EQ(g.watchdog_enabled, 1);
  EXPECT_EQ(g.watchdog_minutes, 30);
  EXPECT_EQ(g.timeout_seconds, 60);
  EXPECT_EQ(g.connect_at_startup, 0);
  for (const Account& a : s->accounts) {
    EXPECT_EQ(a.pop3_port, 110);
    EXPECT_EQ(a.smtp_port, 25);
    EXPECT_EQ(a.check_interval_minutes, 10);
    EXPECT_EQ(a.divide_bytes, 100);
    EXPECT_EQ(a.divide_max_pieces, 1);
    EXPECT_STREQ(a.citation_prefixes, "> |");
    EXPECT_EQ(a.subject_max_bytes, 16);
    EXPECT_EQ(a.piece_delay_seconds, 10);
    EXPECT_EQ(a.size_filter_strip, 1);
    EXPECT_EQ(a.add_resent_headers, 1);
    EXPECT_EQ(a.nonblocking, 1);
    EXPECT_EQ(a.enabled, 0);
    EXPECT_EQ(a.pop3_server[0], '\0');
  }
}

TEST_F(SettingsTest, HandWrittenFileIsReadFieldByField) {
  ImageBuilder b = SaneImage();
  size_t a3 = ImageBuilder::Acct(3, 0);
  b.I16(40, 1).I16(48, 1).Text(50, "secret").I32(64, 500).I16(62, 1);
  b.Text(a3 + 0, "smtp.example.org").I16(a3 + 256, 1).Text(a3 + 322, "relayuser");
  b.Text(a3 + 386, "me@example.org").Text(a3 + 642, "a@x.org b@y.org");
  b.Text(a3 + 898, "pop.example.org").Text(a3 + 1154, "alice").Text(a3 + 1218, "pw");
  // The enabled flag is the single byte at 1282, and the account name starts right after it at
  // 1283.
  b.U8(a3 + 1282, 1).Text(a3 + 1283, "Work").I16(a3 + 4139, 995).I16(a3 + 4141, 587);
  b.I16(a3 + 4143, 5).I32(a3 + 4157, 300).Text(a3 + 16471, "\"big sale\" spam");
  b.I16(a3 + 32897, 1).I16(a3 + 32935, 42);
  // The seven schedule words must come back exactly as they were stored.
  uint32_t stop[7] = {0x800000, 0, 0, 0, 0, 0, 0x000001};
  b.Put(a3 + 32901, stop, sizeof stop);
  WriteImage(dirs().config, b.FileBytes());

  auto s = Load();
  EXPECT_EQ(s->global.debug_logging, 1);
  EXPECT_EQ(s->global.startup_password_required, 1);
  EXPECT_STREQ(s->global.startup_password, "secret");
  EXPECT_EQ(s->global.history_halve_threshold, 500);
  EXPECT_EQ(s->global.history_auto_halve, 1);
  EXPECT_EQ(s->global.window_x, 10);
  EXPECT_EQ(s->global.history_column_widths[5], 95);
  const Account& a = s->accounts[3];
  EXPECT_STREQ(a.smtp_server, "smtp.example.org");
  EXPECT_EQ(a.smtp_auth, 1);
  EXPECT_STREQ(a.smtp_auth_user, "relayuser");
  EXPECT_STREQ(a.mail_address, "me@example.org");
  EXPECT_STREQ(a.forward_to, "a@x.org b@y.org");
  EXPECT_STREQ(a.pop3_server, "pop.example.org");
  EXPECT_STREQ(a.pop3_user, "alice");
  EXPECT_STREQ(a.pop3_password, "pw");
  EXPECT_EQ(a.enabled, 1);
  EXPECT_STREQ(a.account_name, "Work");
  EXPECT_EQ(a.pop3_port, 995);
  EXPECT_EQ(a.smtp_port, 587);
  EXPECT_EQ(a.check_interval_minutes, 5);
  EXPECT_EQ(a.size_limit_kb, 300);
  EXPECT_STREQ(a.filter_subject_words, "\"big sale\" spam");
  EXPECT_EQ(a.no_uidl_option, 1);
  EXPECT_EQ(a.no_uidl, 1);  // the working copy follows the option
  EXPECT_EQ(a.mail_number, 42);
  EXPECT_EQ(a.schedule_stop_hours[0], 0x800000u);
  EXPECT_EQ(a.schedule_stop_hours[6], 1u);
  EXPECT_EQ(s->accounts[2].enabled, 0);
  EXPECT_EQ(s->accounts[2].pop3_port, 0);  // no defaults over a good file
}

TEST_F(SettingsTest, SavedFileHoldsEachValueAtItsOffsetWithNibblesExchanged) {
  auto s = Load();
  s->global.confirm_quit = 1;
  s->global.watchdog_minutes = 45;
  SetText(s->accounts[9].account_name, "Last");
  s->accounts[9].enabled = 1;
  s->accounts[9].mail_number = 77;
  s->accounts[9].schedule_stop_hours[2] = 0xABCDEF;
  SettingsPaths paths{dirs().current, dirs().config, false};
  ASSERT_TRUE(SaveSettings(*s, paths, screen_, nullptr));
  std::vector<uint8_t> file = ReadFile(dirs().config + "/quillet3.prf");
  ASSERT_EQ(file.size(), 334930u);
  // Undoes the nibble exchange for one byte.
  auto plain = [&](size_t off) {
    uint8_t b = file[off];
    return static_cast<uint8_t>((b << 4) | (b >> 4));
  };
  // Reads two bytes low byte first, so the file's integers are little-endian.
  auto i16 = [&](size_t off) { return static_cast<int16_t>(plain(off) | plain(off + 1) << 8); };
  EXPECT_EQ(file[0], 0x15);  // 'Q' = 0x51
  EXPECT_EQ(i16(88), 1);
  EXPECT_EQ(i16(92), 45);
  size_t a9 = ImageBuilder::Acct(9, 0);
  EXPECT_EQ(plain(a9 + 1282), 1);
  EXPECT_EQ(plain(a9 + 1283), 'L');
  // "Last" takes bytes 1283 to 1286, so 1286 holds its final letter.
  EXPECT_EQ(plain(a9 + 1286), 't');
  EXPECT_EQ(i16(a9 + 32935), 77);
  // 0xABCDEF is the third 32-bit word, at 32901 + 8: its lowest byte, 0xEF, comes first and 0xAB
  // two bytes later.
  EXPECT_EQ(plain(a9 + 32901 + 8), 0xEF);
  EXPECT_EQ(plain(a9 + 32901 + 10), 0xAB);
  // An account the test never touched keeps the default POP3 port of 110 in the file.
  EXPECT_EQ(i16(a9 + 4139), 110);
}

TEST_F(SettingsTest, LoadFixUpsRepairOutOfRangeValues) {
  ImageBuilder b = SaneImage();
  size_t a0 = ImageBuilder::Acct(0, 0), a1 = ImageBuilder::Acct(1, 0);
  int16_t widths[6] = {0, -5, 120, 250, 120, -7};
  // An x of -32000 puts the window off screen, 9 is no buffer level, a threshold of 0 turns
  // auto-halving off, and a 5-minute watchdog is raised to 10.
  b.Put(16, widths, sizeof widths).I16(32, -32000).I16(44, 9).I16(62, 1).I32(64, 0).I32(92, 5);
  b.I16(a0 + 2597, 50).I16(a0 + 2599, 0).I16(a0 + 3641, 700).I16(a0 + 3907, 0);
  // An all-NUL citation field gets the default back; cut_after_keyword is set here with no
  // keyword, unlike account 1 below, which stores one.
  b.Text(a0 + 1553, std::string(1024, '\0')).I16(a0 + 3901, 1).I16(a0 + 32897, 1);
  b.I16(a1 + 3641, 0).Text(a1 + 3643, "cut here").I16(a1 + 3901, 1);
  std::string long_name(254, 'n');  // no terminating NUL in the file
  b.Text(a1 + 1283, long_name);
  WriteImage(dirs().config, b.FileBytes());

  auto s = Load();
  const GlobalSettings& g = s->global;
  EXPECT_EQ(g.history_column_widths[0], 100);
  EXPECT_EQ(g.history_column_widths[1], 100);
  EXPECT_EQ(g.history_column_widths[5], -7);  // the sixth is not checked
  // The window was off screen: centred again with the widths as they were then.
  EXPECT_EQ(g.window_height, 415);
  // The width is the sum of the widths as read, before any was replaced, plus 15: 0 - 5 + 120 +
  // 250 + 120 - 7 + 15 = 493, so window_x is (1280 - 493) / 2 = 393.
  EXPECT_EQ(g.window_width, 0 - 5 + 120 + 250 + 120 - 7 + 15);
  EXPECT_EQ(g.window_x, (1280 - g.window_width) / 2);
  EXPECT_EQ(g.window_y, (1024 - 415) / 2);
  EXPECT_EQ(g.receive_buffer_level, 1);
  EXPECT_EQ(g.history_auto_halve, 0);
  EXPECT_EQ(g.watchdog_minutes, 10);
  const Account& a = s->accounts[0];
  EXPECT_EQ(a.divide_bytes, 100);
  EXPECT_EQ(a.divide_max_pieces, 1);
  EXPECT_EQ(a.piece_delay_seconds, 10);
  EXPECT_EQ(a.subject_max_bytes, 16);
  EXPECT_STREQ(a.citation_prefixes, "> |");
  // Cutting after a keyword survives only where a keyword is stored.
  EXPECT_EQ(a.cut_after_keyword, 0);
  EXPECT_EQ(a.no_uidl, 1);
  EXPECT_EQ(s->accounts[1].piece_delay_seconds, 10);
  EXPECT_EQ(s->accounts[1].cut_after_keyword, 1);
  // The loader ends the unterminated name after 253 characters.
  EXPECT_EQ(std::strlen(s->accounts[1].account_name), 253u);
}

TEST_F(SettingsTest, CurrentDirectoryFileWinsEvenWithAWrongMagic) {
  ImageBuilder good = SaneImage();
  good.U8(ImageBuilder::Acct(0, 1282), 1);
  WriteImage(dirs().config, good.FileBytes());
  ImageBuilder bad = SaneImage();
  bad.Text(0, "NOT_A_SETTINGS");
  WriteImage(dirs().current, bad.FileBytes());

  bool current = false;
  auto s = Load(&current);
  // The current directory's file is chosen over the config directory's, and its wrong magic leads
  // to defaults rather than to the good file.
  EXPECT_TRUE(current);
  EXPECT_EQ(s->accounts[0].enabled, 0);  // defaults, not the config file
  EXPECT_EQ(s->accounts[0].pop3_port, 110);

  // With data_is_current true, the save goes to the current directory and starts with the
  // exchanged 0x15 again.
  SettingsPaths paths{dirs().current, dirs().config, true};
  ASSERT_TRUE(SaveSettings(*s, paths, screen_, nullptr));
  std::vector<uint8_t> saved = ReadFile(dirs().current + "/quillet3.prf");
  ASSERT_EQ(saved.size(), kSettingsFileSize);
  EXPECT_EQ(saved[0], 0x15);
}

// A damaged settings file is reported and kept aside, never taken for
// settings nor written over: the previous generation is used where there is
// one, else the defaults.
TEST_F(SettingsTest, DamagedFilesAreReportedKeptAsideAndNeverTakenForSettings) {
  std::vector<uint8_t> garbage(kSettingsFileSize);
  // A byte pattern of the right size that is no settings image.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 131 + 7);
  std::vector<uint8_t> oversized = SaneImage().FileBytes();
  // Three times the right size, padded with 0xFF.
  oversized.resize(kSettingsFileSize * 3, 0xFF);
  std::vector<uint8_t> short_file = SaneImage().FileBytes();
  // Cut to 1200 bytes: the global block plus the first 100 bytes of account 0.
  short_file.resize(1100 + 100);
  // The right size and mark, but garbage after the first bytes.
  std::vector<uint8_t> spoiled = SaneImage().FileBytes();
  // Every seventh byte from 2000 onward is flipped, leaving the mark and the size as they were.
  for (size_t i = 2000; i < spoiled.size(); i += 7) spoiled[i] ^= 0x5A;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {{"empty", {}},
               {"one byte", {0x15}},
               {"garbage", garbage},
               {"oversized", oversized},
               {"short with its mark", short_file},
               {"garbage after the mark", spoiled}};
  for (bool with_backup : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (with_backup ? ", with a backup" : ""));
      // Each case starts from an empty config directory.
      std::filesystem::remove_all(dirs().config);
      auto good = Load();
      SetText(good->accounts[4].account_name, "first");
      SettingsPaths paths{dirs().current, dirs().config, false};
      ASSERT_TRUE(SaveSettings(*good, paths, screen_, nullptr));
      if (with_backup) {
        SetText(good->accounts[4].account_name, "second");
        // After this second save, the "first" generation is the one the load falls back to.
        ASSERT_TRUE(SaveSettings(*good, paths, screen_, nullptr));
      } else {
        // The first save may have left a backup; removing it leaves only the defaults to fall back
        // on.
        std::filesystem::remove(dirs().config + "/quillet3.prf.bak");
      }
      WriteImage(dirs().config, c.bytes);
      auto s = std::make_unique<Settings>();
      std::vector<std::string> problems;
      // The stamp goes into the name of the aside file, so its path is known in advance.
      LoadSettings(*s, paths, screen_, &problems, "20261213-101010");
      // Exactly one problem per damaged file, naming both the file and where it was moved.
      ASSERT_EQ(problems.size(), 1u);
      std::string aside = dirs().config + "/quillet3.prf.damaged-20261213-101010";
      EXPECT_NE(problems[0].find(dirs().config + "/quillet3.prf"), std::string::npos)
          << problems[0];
      EXPECT_NE(problems[0].find(aside), std::string::npos) << problems[0];
      EXPECT_EQ(ReadFile(aside), c.bytes);
      // The damaged file was moved, not copied: nothing remains under the original name.
      EXPECT_FALSE(Exists(dirs().config + "/quillet3.prf"));
      if (with_backup) {
        EXPECT_EQ(GetText(s->accounts[4].account_name), "first");  // the previous generation
      } else {
        EXPECT_EQ(GetText(s->accounts[4].account_name), "");
        EXPECT_EQ(s->accounts[4].pop3_port, 110);  // the defaults
        EXPECT_NE(problems[0].find("defaults"), std::string::npos);
      }
      // Whatever was loaded, each forward_to ends within its 256 bytes.
      for (const Account& a : s->accounts) EXPECT_LT(strnlen(a.forward_to, 256), 256u);
    }
  }
}

TEST_F(SettingsTest, ReservedBytesSurviveALoadAndASave) {
  ImageBuilder b = SaneImage();
  // Text in reserved bytes of the global block and of two account records.
  b.Text(96, "global reserved").Text(ImageBuilder::Acct(2, 2601), "account reserved");
  b.U8(ImageBuilder::Acct(7, 32937 + 445), 0xA5);
  WriteImage(dirs().config, b.FileBytes());
  auto s = Load();
  SettingsPaths paths{dirs().current, dirs().config, false};
  ASSERT_TRUE(SaveSettings(*s, paths, screen_, nullptr));
  std::vector<uint8_t> saved = ReadFile(dirs().config + "/quillet3.prf");
  std::vector<uint8_t> original = b.FileBytes();
  for (size_t off : {size_t{96}, ImageBuilder::Acct(2, 2601), ImageBuilder::Acct(7, 32937 + 445)})
    EXPECT_EQ(saved[off], original[off]) << off;
  // Beyond those three spots, the whole saved file must equal the image that was loaded.
  EXPECT_EQ(saved, original);
}

TEST_F(SettingsTest, SaveRecordsTheWindowRectangleOnlyWhenItIsOnScreen) {
  struct Case {
    WindowRect rect;
    int16_t x, y, w, h;
  } cases[] = {
      {{false, 40, 50, 940, 650}, 40, 50, 900, 600},
      {{true, 40, 50, 940, 650}, 10, 20, 700, 400},      // maximised
      {{false, 1280, 50, 1900, 650}, 10, 20, 700, 400},  // left edge off screen
      {{false, 40, 1024, 940, 1400}, 10, 20, 700, 400},  // top edge off screen
  };
  // When the rectangle is not recorded, SaneImage's 10, 20, 700 and 400 stay.
  for (const Case& c : cases) {
    WriteImage(dirs().config, SaneImage().FileBytes());
    auto s = Load();
    SettingsPaths paths{dirs().current, dirs().config, false};
    ASSERT_TRUE(SaveSettings(*s, paths, screen_, &c.rect));
    EXPECT_EQ(s->global.window_x, c.x);
    EXPECT_EQ(s->global.window_y, c.y);
    EXPECT_EQ(s->global.window_width, c.w);
    EXPECT_EQ(s->global.window_height, c.h);
  }
}

TEST_F(SettingsTest, ASaveThatCannotBeWrittenFailsAndNeverMovesTheDataDirectory) {
  auto s = Load();
  // A file where the config directory should be makes it impossible to create.
  WriteFile(root() + "/blocked", "x");
  SettingsPaths paths{dirs().current, root() + "/blocked/quilletpost", false};
  std::string why;
  // SaveSettings returns false and puts the path it could not create into why.
  EXPECT_FALSE(SaveSettings(*s, paths, screen_, nullptr, &why));
  EXPECT_NE(why.find(root() + "/blocked/quilletpost"), std::string::npos) << why;
  // Nothing was written to the current directory instead.
  EXPECT_FALSE(Exists(dirs().current + "/quillet3.prf"));
  EXPECT_FALSE(Exists(dirs().current + "/quillet3.prf"));
}

// The connection settings live in a text file of their own beside the
// settings file, which stays byte for byte what it was.
TEST_F(SettingsTest, ConnectionSettingsLiveInAPrivateFileBeside) {
  auto s = Load();
  SettingsPaths paths{dirs().current, dirs().config, false};
  ASSERT_TRUE(SaveSettings(*s, paths, screen_, nullptr));
  std::vector<uint8_t> plain = ReadFile(dirs().config + "/quillet3.prf");
  EXPECT_FALSE(Exists(dirs().config + "/quillet3.ext"));  // nothing to keep yet

  s->connections[1].pop3_security = Security::kTls;
  s->connections[1].pop3_password_command = "secret-tool lookup mail pop";
  ASSERT_TRUE(SaveSettings(*s, paths, screen_, nullptr));
  EXPECT_EQ(ReadFile(dirs().config + "/quillet3.prf"), plain);
  std::string side = dirs().config + "/quillet3.ext";
  // The side file is private, mode 0600, and begins with the section of the account that changed.
  EXPECT_EQ(Mode(side), 0600u);
  EXPECT_EQ(ReadText(side).rfind("[account.1]\npop3_security = tls\n", 0), 0u);
  // A fresh load reads back the same connections.
  EXPECT_EQ(Load()->connections, s->connections);

  // Back to the defaults: the file is emptied, not left with stale commands.
  s->connections[1] = Connection{};
  ASSERT_TRUE(SaveSettings(*s, paths, screen_, nullptr));
  EXPECT_EQ(ReadText(side), "");
  EXPECT_EQ(Load()->connections[1], Connection{});

  // A damaged file is not taken, and the loader says why.
  WriteFile(side, "[account.1]\npop3_security = maybe\n");
  auto t = std::make_unique<Settings>();
  SettingsPaths again{dirs().current, dirs().config, false};
  std::string why = LoadSettings(*t, again, screen_);
  EXPECT_NE(why.find("quillet3.ext, line 2: pop3_security takes"), std::string::npos) << why;
  // The rejected file leaves account 1's connection at its defaults.
  EXPECT_EQ(t->connections[1], Connection{});
}

TEST(SwapNibbles, ExchangesHalvesAndIsItsOwnInverse) {
  uint8_t bytes[] = {0xAB, 0x00, 0xF0, 0x51};
  SwapNibbles(bytes, sizeof bytes);
  // 0xAB becomes 0xBA, 0xF0 becomes 0x0F, and a second call restores the bytes.
  EXPECT_EQ(bytes[0], 0xBA);
  EXPECT_EQ(bytes[2], 0x0F);
  EXPECT_EQ(bytes[3], 0x15);
  SwapNibbles(bytes, sizeof bytes);
  EXPECT_EQ(bytes[0], 0xAB);
}

}  // namespace
}  // namespace quillet
