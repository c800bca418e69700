#pragma once

#include <string>
#include <string_view>

#include "model/mail_servers.h"

namespace quillet {

// The POP3 and SMTP servers of an autoconfig document (the format mail
// clients publish at autoconfig.DOMAIN), in its order, the placeholders of
// the user name filled in for `address`. Nothing for a document that is not
// one.
CandidateServers ParseAutoconfig(std::string_view xml, std::string_view address,
                                 const std::string& source);

}  // namespace quillet
