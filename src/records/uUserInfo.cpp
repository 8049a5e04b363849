/*
 * Defines the process-wide CurrentUserInfo, which starts null until something assigns it.
 */
#include "records/uUserInfo.h"

namespace tavimo {

std::unique_ptr<TUserInfo> CurrentUserInfo;

} // namespace tavimo
