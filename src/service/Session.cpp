/*
 * Copies the session's list state, signed-in account and service addresses into one request that a
 * worker can keep.
 */
#include "service/Session.h"

namespace tavimo {

TListRequest TSession::ListRequest() const {
    TListRequest r;
    r.Mode = Lists.ListMode;
    r.FolderId = Lists.CurrentFolderId;
    r.ListKey = Lists.CurrentListKey;
    r.CacheValid = Lists.LocalCacheValid;
    r.UserId = SignedInUserId;
    r.Service = Service;
    return r;
}

} // namespace tavimo
