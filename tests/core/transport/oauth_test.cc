#include "transport/oauth.h"

#include <gtest/gtest.h>

#include "transport/https_fetch.h"

namespace quillet {
namespace {

// Where an account signs in: the preset, then the account's own values; only
// https away from this machine; an application is needed.
TEST(OAuthEndpoints, PresetsOwnValuesAndWhatIsRefused) {
  struct Case {
    const char* provider;
    const char* token_url;
    const char* client_id;
    const char* expect_token;  // empty: refused
    const char* refusal;
  } cases[] = {
      {"microsoft", "", "app", "https://login.microsoftonline.com/common/oauth2/v2.0/token", ""},
      {"Google", "", "app", "https://oauth2.googleapis.com/token", ""},
      {"microsoft", "https://id.example.org/token", "app", "https://id.example.org/token", ""},
      {"", "http://127.0.0.1:8080/token", "app", "http://127.0.0.1:8080/token", ""},
      {"", "http://id.example.org/token", "app", "", "is not https"},
      {"", "", "app", "", "no token endpoint"},
      {"microsoft", "", "", "", "oauth_client_id is not set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " " + c.token_url);
    Connection connection;
    connection.oauth_provider = c.provider;
    connection.oauth_token_url = c.token_url;
    connection.oauth_client_id = c.client_id;
    OAuthEndpoints e;
    std::string error;
    bool ok = ResolveOAuthEndpoints(connection, e, error);
    EXPECT_EQ(ok, c.expect_token[0] != '\0') << error;
    if (ok) {
      EXPECT_EQ(e.token, c.expect_token);
    } else {
      EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
    }
  }
  Connection google;
  google.oauth_provider = "google";
  google.oauth_client_id = "app";
  OAuthEndpoints e;
  std::string error;
  ASSERT_TRUE(ResolveOAuthEndpoints(google, e, error));
  EXPECT_TRUE(e.device.empty());  // its device flow grants no mail scope
  EXPECT_EQ(e.scope, "https://mail.google.com/");
}

// Plain http goes only to this machine: the host decides, not how the
// address begins.
TEST(OAuthEndpoints, PlainHttpOnlyToThisMachine) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://login.example.org/token", true},
      {"http://127.0.0.1:8080/token", true},
      {"http://127.1.2.3/token", true},
      {"http://localhost:9000/token", true},
      {"http://localhost/token", true},
      {"http://[::1]:8080/token", true},
      {"http://127.0.0.1#@example.org/", true},  // a fragment, not a user
      {"http://id.example.org/token", false},
      {"http://127.example.org/token", false},
      {"http://127.0.0.1.example.org/token", false},
      {"http://127.0.0.1@example.org/token", false},
      {"http://localhost:80@example.org/token", false},
      {"http://[::1]@example.org/", false},
      {"http://localhost.example.org/", false},
      {"http://[::2]/token", false},
      {"ftp://127.0.0.1/token", false},
  };
  for (const Case& c : cases) EXPECT_EQ(AllowedUrl(c.url), c.allowed) << c.url;
}

// PKCE's S256 challenge as RFC 7636 computes it (its appendix B example),
// and fresh verifiers of the right form.
TEST(OAuthEndpoints, PkceChallengeAndVerifiers) {
  EXPECT_EQ(PkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  std::string a = NewPkceVerifier(), b = NewPkceVerifier();
  EXPECT_EQ(a.size(), 43u);
  EXPECT_NE(a, b);
  EXPECT_EQ(
      a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"),
      std::string::npos);
}

// A redirect's query reads back what a form wrote, whatever the bytes; a
// fragment and a field without "=" are not fields.
TEST(OAuthEndpoints, QueriesReadBackWhatFormsWrite) {
  std::vector<std::pair<std::string, std::string>> fields = {
      {"code", "a b+c/d=e&f%"}, {"state", "\xE9t\xE9"}, {"empty", ""}};
  std::map<std::string, std::string> read =
      ParseQuery("http://127.0.0.1:5/?" + FormEncode(fields) + "&lone#code=fragment");
  EXPECT_EQ(read, (std::map<std::string, std::string>{
                      {"code", "a b+c/d=e&f%"}, {"state", "\xE9t\xE9"}, {"empty", ""}}));
  EXPECT_TRUE(ParseQuery("GET / HTTP/1.1").empty());
  EXPECT_EQ(ParseQuery("/?state=x+y%2")["state"], "x y%2");
}

}  // namespace
}  // namespace quillet
