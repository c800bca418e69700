/*
 * Checks ParseAutoconfig on one autoconfig document. It tests which POP3 and SMTP entries survive,
 * and that they keep document order. It also tests how placeholders in host and user names are
 * filled from the address, and that empty, HTML or cut-off input gives no candidates at all.
 */
#include "analysis/autoconfig.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

// The POP3 servers and relays of a document, in its order, with the user name
// filled in; what a forwarder cannot use is passed over.
TEST(Autoconfig, PopAndSmtpServersWithTheUserFilledIn) {
  // The IMAP server is ignored, and so are the POP3 entries with port 99999 and with an unknown
  // socket type. That leaves two POP3 servers, the SSL one and the plain one.
  const char* xml = R"(<?xml version="1.0"?>
<clientConfig version="1.1"><emailProvider id="example.org">
  <incomingServer type="imap"><hostname>imap.example.org</hostname><port>993</port>
    <socketType>SSL</socketType></incomingServer>
  <incomingServer type="pop3"><hostname>pop.%EMAILDOMAIN%</hostname><port>995</port>
    <socketType>SSL</socketType><username>%EMAILLOCALPART%</username></incomingServer>
  <incomingServer type="pop3"><hostname>old.example.org</hostname><port>110</port>
    <socketType>plain</socketType></incomingServer>
  <incomingServer type="pop3"><hostname>odd.example.org</hostname><port>99999</port>
    <socketType>SSL</socketType></incomingServer>
  <incomingServer type="pop3"><hostname>odd.example.org</hostname><port>1</port>
    <socketType>QUANTUM</socketType></incomingServer>
  <outgoingServer type="smtp"><hostname>smtp.example.org</hostname><port>587</port>
    <socketType>STARTTLS</socketType><username>%EMAILADDRESS%</username></outgoingServer>
</emailProvider></clientConfig>)";
  CandidateServers got = ParseAutoconfig(xml, "jane@example.org", "the document");
  ASSERT_EQ(got.pop3.size(), 2u);
  EXPECT_EQ(got.pop3[0].host, "pop.example.org");
  EXPECT_EQ(got.pop3[0].port, 995);
  EXPECT_EQ(got.pop3[0].security, Security::kTls);
  // %EMAILLOCALPART% becomes the part before the @.
  EXPECT_EQ(got.pop3[0].user, "jane");
  EXPECT_EQ(got.pop3[1].security, Security::kNone);
  EXPECT_EQ(got.pop3[1].user, "jane@example.org");  // none given: the address
  ASSERT_EQ(got.smtp.size(), 1u);
  EXPECT_EQ(got.smtp[0].security, Security::kStartTls);
  // %EMAILADDRESS% is filled with the whole address.
  EXPECT_EQ(got.smtp[0].user, "jane@example.org");
  // The source text passed to the parser is carried on each candidate.
  EXPECT_EQ(got.smtp[0].source, "the document");
  // An empty string, an HTML error page and a truncated tag must each give empty lists rather than
  // an error.
  for (const char* junk : {"", "<html><body>Not found</body></html>", "<clientConfig><"}) {
    CandidateServers none = ParseAutoconfig(junk, "jane@example.org", "x");
    EXPECT_TRUE(none.pop3.empty() && none.smtp.empty()) << junk;
  }
}

}  // namespace
}  // namespace quillet
