/*
 * Checks two helpers of the settings model: SplitWordList, which cuts text into at most a given
 * number of words, and the account checks. The word cases fix how quotes join text and blanks into
 * one word, how runs of blanks and empty input give no words, and that a quoted nothing still
 * counts. The account test fills the five fields an enabled account must have, blanks each in
 * turn, expects FindIncompleteAccount to name that account, and then checks the label an account
 * shows.
 */
#include "model/settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quillet {
namespace {

TEST(SplitWordList, CutsAtBlanksOutsideQuotes) {
  struct Case {
    const char* text;
    int max;
    std::vector<std::string> words;
  } cases[] = {
      {"abc \"x y\" def", 10, {"abc", "x y", "def"}},
      {"   ", 10, {}},
      {"", 10, {}},
      {"one two three", 2, {"one", "two"}},
      {"  lead  and   trail  ", 10, {"lead", "and", "trail"}},
      {"\"> \" |", 20, {"> ", "|"}},
      {"a\"b c\"d e", 10, {"ab cd", "e"}},
      {"a \"\" b", 10, {"a", "", "b"}},  // a quoted nothing is a word
  };
  // max caps the count: "one two three" with 2 gives only "one" and "two".
  for (const Case& c : cases)
    EXPECT_EQ(SplitWordList(c.text, static_cast<size_t>(c.max)), c.words) << c.text;
}

TEST(AccountChecks, IncompleteAccountsAndLabels) {
  auto s = std::make_unique<Settings>();
  ApplyDefaults(*s, ScreenSize{});
  EXPECT_EQ(FindIncompleteAccount(*s), -1);  // nothing enabled
  auto fill = [](Account& a) {
    SetText(a.pop3_server, "pop");
    SetText(a.smtp_server, "smtp");
    SetText(a.mail_address, "me@x");
    SetText(a.forward_to, "you@y");
    SetText(a.pop3_user, "alice");
    a.enabled = 1;
  };
  fill(s->accounts[1]);
  fill(s->accounts[4]);
  EXPECT_EQ(FindIncompleteAccount(*s), -1);
  EXPECT_TRUE(IsAccountComplete(s->accounts[1]));
  // The unary plus turns each captureless lambda into a plain function pointer, so the braced list
  // has a single element type.
  for (auto clear :
       {+[](Account& a) { a.pop3_server[0] = 0; }, +[](Account& a) { a.smtp_server[0] = 0; },
        +[](Account& a) { a.mail_address[0] = 0; }, +[](Account& a) { a.forward_to[0] = 0; },
        +[](Account& a) { a.pop3_user[0] = 0; }}) {
    fill(s->accounts[4]);
    clear(s->accounts[4]);
    // Leaving any one of the five fields empty makes account 4 the incomplete one, while account 1
    // still passes.
    EXPECT_EQ(FindIncompleteAccount(*s), 4);
    EXPECT_FALSE(IsAccountComplete(s->accounts[4]));
  }
  s->accounts[4].enabled = 0;
  EXPECT_EQ(FindIncompleteAccount(*s), -1);  // a disabled account is not checked

  Account& a = s->accounts[2];
  // The label prefers account_name, then the POP3 user in parentheses, and is otherwise empty, in
  // which case the index form falls back to "Account(n)".
  EXPECT_EQ(AccountLabel(a), "");
  EXPECT_EQ(AccountLabelOrIndex(a, 2), "Account(2)");
  SetText(a.pop3_user, "bob");
  EXPECT_EQ(AccountLabel(a), "(bob)");
  EXPECT_EQ(AccountLabelOrIndex(a, 2), "(bob)");
  SetText(a.account_name, "Home");
  EXPECT_EQ(AccountLabel(a), "Home");
}

}  // namespace
}  // namespace quillet
