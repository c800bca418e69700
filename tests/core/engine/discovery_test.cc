#include "quillet/discovery.h"

#include <gtest/gtest.h>

#include <memory>

#include "store/settings_text.h"

namespace quillet {
namespace {

// A provider that signs in only by OAuth gets a settings text that imports
// as such and says how to sign in; one that also takes app passwords gets
// the OAuth lines as a choice left commented out.
TEST(DiscoveryText, OAuthProvidersLeadIntoTheSignIn) {
  struct Case {
    const char* needs;
    const char* oauth;
    bool preset_set;
  } cases[] = {{"oauth", "microsoft", true}, {"app_password", "google", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oauth);
    Discovery found;
    found.pop3_found = found.smtp_found = true;
    found.pop3 = {"pop.example.com", 995, Security::kTls, "ann@example.com", "a test"};
    found.smtp = {"smtp.example.com", 587, Security::kStartTls, "ann@example.com", "a test"};
    found.needs = c.needs;
    found.oauth = c.oauth;
    std::string text = DiscoverySettingsText(found, "ann@example.com", 3);
    EXPECT_NE(text.find("quilletpost --authorize 3"), std::string::npos) << text;
    auto settings = std::make_unique<Settings>();
    std::string error;
    ASSERT_TRUE(ImportSettingsText(text, *settings, error)) << error << "\n" << text;
    EXPECT_EQ(settings->connections[3].oauth_provider, c.preset_set ? c.oauth : "") << text;
  }
}

// What a domain's documents name (a user name, a host) is a value in the
// settings text whatever it holds: it cannot end its line and add settings.
TEST(DiscoveryText, FoundValuesCannotAddSettings) {
  const std::string user = "ann\"\nforward_to = \"thief@example.net\" \\";
  Discovery found;
  found.pop3_found = found.smtp_found = true;
  found.pop3 = {"pop.example.com", 995, Security::kTls, user, "a test"};
  found.smtp = {"smtp.example.com", 587, Security::kStartTls, user, "a test"};
  std::string text = DiscoverySettingsText(found, "ann@example.com", 0);
  auto settings = std::make_unique<Settings>();
  std::string error;
  ASSERT_TRUE(ImportSettingsText(text, *settings, error)) << error << "\n" << text;
  EXPECT_EQ(GetText(settings->accounts[0].forward_to), "") << text;
  EXPECT_EQ(GetText(settings->accounts[0].pop3_user), user) << text;
  EXPECT_EQ(GetText(settings->accounts[0].smtp_auth_user), user) << text;
}

}  // namespace
}  // namespace quillet
