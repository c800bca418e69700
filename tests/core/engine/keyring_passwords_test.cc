#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/keyring.h"
#include "quillet/keyring.h"
#include "store/settings_file.h"
#include "store/settings_text.h"
#include "store/token_store.h"
#include "support/protocol_fixture.h"

namespace quillet {
namespace {

using Server = testing::ScriptedServer;

// Against a real Secret Service: tests/support/with-keyring starts one in a
// D-Bus session of its own and runs this test there.
class KeyringTest : public testing::ProtocolTest {
 protected:
  void SetUp() override {
    if (std::getenv("QUILLET_KEYRING_SESSION") == nullptr)
      GTEST_SKIP() << "run by tests/support/with-keyring, in a keyring session of its own";
    ProtocolTest::SetUp();
  }
  void TearDown() override {
    if (std::getenv("QUILLET_KEYRING_SESSION") != nullptr) ProtocolTest::TearDown();
  }
};

TEST_F(KeyringTest, PasswordsLiveInTheKeyringAndNowhereElse) {
  Account& a = account();
  SetText(a.pop3_password, "kr-pop3-secret");
  a.smtp_auth = 1;
  SetText(a.smtp_auth_user, "alice");
  SetText(a.smtp_auth_password, "kr-smtp-secret");
  std::string error;
  ASSERT_EQ(MovePasswordsToKeyring(engine->settings, &error), 1) << error;
  EXPECT_TRUE(engine->settings.connections[0].password_keyring);
  EXPECT_EQ(GetText(a.pop3_password), "");
  EXPECT_EQ(GetText(a.smtp_auth_password), "");
  // Neither the files nor the settings text hold them.
  SettingsPaths paths{dirs().current, dirs().config, true};
  ASSERT_TRUE(SaveSettings(engine->settings, paths, ScreenSize{}, nullptr));
  for (const std::string& file : {paths.SettingsPath(), paths.ConnectionPath()}) {
    std::string bytes = ReadText(file);
    EXPECT_FALSE(bytes.empty()) << file;
    EXPECT_EQ(bytes.find("kr-pop3-secret"), std::string::npos) << file;
    EXPECT_EQ(bytes.find("kr-smtp-secret"), std::string::npos) << file;
  }
  std::string text = ExportSettingsText(engine->settings);
  EXPECT_EQ(text.find("kr-pop3-secret"), std::string::npos);
  EXPECT_NE(text.find("password_keyring = 1"), std::string::npos);
  // A session takes the password from the keyring.
  server.AddSession({Server::S("+OK ready\r\n"), Server::C("USER alice\r\n"), Server::S("+OK\r\n"),
                     Server::C("PASS kr-pop3-secret\r\n"), Server::S("+OK\r\n"),
                     Server::C("STAT\r\n"), Server::S("+OK 0 0\r\n"), Server::C("QUIT\r\n"),
                     Server::S("+OK bye\r\n")});
  ASSERT_EQ(session().OpenRcvSession(0), 0);
  session().CloseSession(0, true);
  // Nothing there: the session says so before it connects at all.
  KeyringClear({"pop3", "127.0.0.1", "alice"});
  session().channel().ForgetSecrets();
  EXPECT_LT(session().OpenRcvSession(0), 0);
  session().CloseSession(0, false);
  ASSERT_FALSE(Entries().empty());
  EXPECT_NE(Entries().back().find("kept in the keyring, which holds none"), std::string::npos)
      << Entries().back();
}

// An OAuth sign-in's refresh token goes to the keyring when one answers: no
// token file is written, and a newer token takes the older one's place.
TEST_F(KeyringTest, SignInsAreKeptInTheKeyring) {
  TokenStore store(dirs().config);
  TokenKey key{"https://id.example.org/token", "app", "alice"};
  std::string error, where;
  ASSERT_TRUE(store.Save(key, "rt-first", &error, &where)) << error;
  EXPECT_EQ(where, "the keyring");
  ASSERT_TRUE(store.Save(key, "rt-second", &error, &where)) << error;
  EXPECT_EQ(store.Load(key).value_or(""), "rt-second");
  EXPECT_FALSE(Exists(store.FilePath()));
  EXPECT_FALSE(store.Load({key.endpoint, "another app", "alice"}).has_value());
}

}  // namespace
}  // namespace quillet
