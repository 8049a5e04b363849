#pragma once
// TSession: what belongs to one signed-in user — the account id from the
// login answer, the user's playlists and the others' lists, the list-loading
// state — and the addresses of the service it signs in to. One is made in
// app/ before the login window and handed to whoever needs it (or the values
// they need). It belongs to the UI thread: a worker gets a copy of what it
// needs (ListRequest) when it starts.
#include "records/uUserInfo.h"
#include "service/ServiceOperations.h"

#include <string>

namespace tavimo {

// The list-loading state.
struct TListState {
    int ListMode = 1;            // 1 the user's playlists, 2 the random list
    std::string CurrentFolderId; // playlist whose tracks are loaded
    std::string CurrentListKey;  // the list's key in the local tables
    bool LocalCacheValid = true; // track loads read the local tables first
    bool ListLoaderIdle = true;  // false while a track load runs
};

class TSession {
public:
    // The account id from the login answer ("" while nobody is signed in);
    // its text before the first "@" names the per-user files.
    std::string SignedInUserId;
    TUserInfo UserInfo;
    TListState Lists;
    // The service's addresses: the program's configuration, handed in when
    // the session is made (empty: every request fails at once).
    TSystemConfig Service;

    // The list state and the account as a request for a worker.
    TListRequest ListRequest() const;
};

} // namespace tavimo
