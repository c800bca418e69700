/*
 * Turns autoconfig XML into candidate POP3 and SMTP servers for one address. Hostname and username
 * have their address placeholders filled in by Filled. An entry is dropped if it has another type,
 * no host, a port outside 1 to 65535 or an unknown socketType. The rest keep document order and
 * carry the caller's source, and XML that fails to parse gives empty lists.
 */
#include "analysis/autoconfig.h"

#include <pugixml.hpp>

namespace quillet {
namespace {

std::string Filled(std::string text, std::string_view address) {
  size_t at = address.find('@');
  std::string_view local = address.substr(0, at);
  // Without an '@' the local part is the whole address and the domain is empty.
  std::string_view domain = at == std::string_view::npos ? "" : address.substr(at + 1);
  for (auto [placeholder, value] :
       {std::pair<std::string_view, std::string_view>{"%EMAILADDRESS%", address},
        {"%EMAILLOCALPART%", local},
        {"%EMAILDOMAIN%", domain}}) {
    for (size_t p; (p = text.find(placeholder)) != std::string::npos;)
      text.replace(p, placeholder.size(), value);
  }
  return text;
}

}  // namespace

CandidateServers ParseAutoconfig(std::string_view xml, std::string_view address,
                                 const std::string& source) {
  CandidateServers out;
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8))
    return out;
  pugi::xml_node provider = doc.child("clientConfig").child("emailProvider");
  for (pugi::xml_node server : provider.children()) {
    std::string_view kind = server.name();
    std::string_view type = server.attribute("type").value();
    bool pop3 = kind == "incomingServer" && type == "pop3";
    bool smtp = kind == "outgoingServer" && type == "smtp";
    if (!pop3 && !smtp) continue;
    ServerCandidate c;
    c.host = Filled(server.child_value("hostname"), address);
    // A missing or non-numeric port reads as 0, which the range check then drops.
    int port = server.child("port").text().as_int(0);
    std::string_view socket = server.child_value("socketType");
    if (c.host.empty() || port <= 0 || port > 65535) continue;
    c.port = static_cast<uint16_t>(port);
    if (socket == "SSL")
      c.security = Security::kTls;
    else if (socket == "STARTTLS")
      c.security = Security::kStartTls;
    else if (socket == "plain")
      c.security = Security::kNone;
    else
      continue;
    c.user = Filled(server.child_value("username"), address);
    // With no username the bare address is used.
    if (c.user.empty()) c.user = std::string(address);
    c.source = source;
    (pop3 ? out.pop3 : out.smtp).push_back(std::move(c));
  }
  return out;
}

}  // namespace quillet
