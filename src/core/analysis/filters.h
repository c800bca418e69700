#pragma once

#include <ctime>

#include "model/message_record.h"
#include "model/settings.h"

namespace quillet {

inline constexpr int kMaxFilterWords = 400;
inline constexpr size_t kWordListLimit = 4096;

// Each test returns true to go on and false to reject, with resultCode set.
bool IsDeliveryFailure(MessageRecord& record, const Account& account);
bool FromIsDestination(MessageRecord& record, const Account& account);
bool ScheduleStop(MessageRecord& record, const Account& account, const std::tm& now);
bool FilterFrom(MessageRecord& record, const Account& account);
bool FilterTo(MessageRecord& record, const Account& account);
bool FilterCc(MessageRecord& record, const Account& account);
bool FilterSubject(MessageRecord& record, const Account& account);
bool FilterXMailer(MessageRecord& record, const Account& account);
bool FilterDate(MessageRecord& record, const Account& account);
bool FilterContentType(MessageRecord& record, const Account& account);
// The seven word filters as a deny list (mode a) or an allow list (mode b).
bool ApplyWordFilters(MessageRecord& record, const Account& account);

}  // namespace quillet
