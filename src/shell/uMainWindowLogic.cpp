/*
 * The main window's logic without widgets: three tabs (My library, Others, Just listen), the
 * playlist and category drop-downs, loading track lists, the playing marks, the hint bar, sharing,
 * the scan button and the tray. The window calls methods on user events and reads the public
 * fields after OnStateChanged, OnRowsChanged or OnMarksChanged. Playlists come through
 * StartSynchronisation, then ApplyPlayLists and SynchronisationDone, then PlaylistsLoaded and
 * PlayListBoxChange. LoadList then reads the local tables or starts a track worker, which
 * ShowLoadedList finishes through ShowRows. The session's list state is shared with workers
 * through ListRequest copies. ListLoaderIdle together with FWorker keeps a second load from
 * starting.
 */
#include "shell/uMainWindowLogic.h"

#include "common/Common_Config.h"
#include "common/LogTool.h"
#include "common/tool.h"
#include "library/uScanRun.h"
#include "platform/UiThread.h"
#include "service/ServiceHealth.h"
#include "service/ServiceOperations.h"
#include "service/ServiceRequest.h"
#include "service/ServiceWorkers.h"
#include "store/P2PDB.h"
#include "store/uListTrack.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace tavimo {

namespace {

// Packs a colour as 0xRRGGBB; for example Rgb(255, 249, 199) is 0xFFF9C7.
constexpr unsigned Rgb(unsigned r, unsigned g, unsigned b) { return (r << 16) | (g << 8) | b; }

// Deep copy: each track is copied, and of the list's own fields only the id, name and IsFM are
// carried over.
std::unique_ptr<TPlayList> CopyList(const TPlayList& list) {
    auto copy = std::make_unique<TPlayList>();
    copy->PlayListID = list.PlayListID;
    copy->Name = list.Name;
    copy->IsFM = list.IsFM;
    for (const auto& track : list) copy->Add(std::make_unique<TTrack>(*track));
    return copy;
}

} // namespace

// A 10-pixel border, with the corners first. For example, with w=200 and h=100, the point (195, 5)
// misses the top-left and bottom-right zones and falls in x 190..200, y 0..10, so it is
// HTTOPRIGHT. A point inside the border gives 0.
int BorderHitTest(int x, int y, int w, int h) {
    struct TZone {
        int X1, Y1, X2, Y2, Result;
    };
    // Tested in this order: the first zone that holds the point wins.
    const TZone zones[] = {
        {0, 0, 10, 10, HTTOPLEFT},        {w - 10, h - 10, w, h, HTBOTTOMRIGHT},
        {w - 10, 0, w, 10, HTTOPRIGHT},   {0, h - 10, 10, h, HTBOTTOMLEFT},
        {10, 0, w - 10, 10, HTTOP},       {0, 10, 10, h - 10, HTLEFT},
        {w - 10, 10, w, h - 10, HTRIGHT}, {10, h - 10, w - 10, h, HTBOTTOM},
    };
    for (const auto& z : zones)
        if (x >= z.X1 && x < z.X2 && y >= z.Y1 && y < z.Y2) return z.Result;
    return 0;
}

// Only Just listen and My library move the places; any other kind (0, Others) gives the default
// places.
TTabPlaces TabPlacesFor(int playingKind) {
    TTabPlaces places;
    if (playingKind == ListKindJustListen) {
        places.PlayingIconLeft = 110;
        places.JustListenCaption = 129;
        places.MyLibraryCaption = 24;
        places.OthersCaption = 224;
    } else if (playingKind == ListKindMyLibrary) {
        places.PlayingIconLeft = 10;
        places.MyLibraryCaption = 29;
        places.JustListenCaption = 124;
        places.OthersCaption = 224;
    }
    return places;
}

// For example, artists "A", song "B" and site "u" give "A  [B]，真好听。\r\nu".
std::string SongShareText(const std::string& artists, const std::string& song, const std::string& siteUrl) {
    return artists + "  [" + song + "]，真好听。\r\n" + siteUrl;
}

// Text before the first " *", so "Road *3" gives "Road"; a name without the mark gives an empty
// string.
std::string SharedPlaylistName(const std::string& name) {
    const std::size_t mark = name.find(" *");
    return mark == std::string::npos ? std::string() : name.substr(0, mark);
}

// ---------------------------------------------------------------------------

TMainWindowLogic::TMainWindowLogic(TSession& session, IMainPlayer* player, TMainWindowHooks hooks)
    : FSession(session),
      FPlayer(player),
      FHooks(std::move(hooks)),
      FListReader(std::make_unique<TListTrack>()),
      FWindow([this](unsigned msg, WPARAM w, LPARAM l) { return HandleMessage(msg, w, l); }) {
    // The listener is tied to FGuard, so it stops being called once the destructor releases the
    // guard.
    if (FHooks.ServiceHealth)
        FHooks.ServiceHealth->Listen(FGuard.Token(), [this](bool down) { ServiceHealthChanged(down); });
}

// Without a health object the finding is dropped.
void TMainWindowLogic::ReportReach(const TServiceReach& reach) {
    if (FHooks.ServiceHealth) FHooks.ServiceHealth->Report(reach);
}

// Recovery hides the hint bar only while it still shows the unreachable text, so other hints stay.
void TMainWindowLogic::ServiceHealthChanged(bool down) {
    // Once per outage, whoever found it: the player passing over streamed
    // tracks says nothing more.
    if (down)
        ShowHintBar(true, ServiceUnreachableText, false);
    else if (HintBarVisible && HintText == ServiceUnreachableText)
        HideHintBar();
}

// Released first, so a queued synchronisation result finds alive false and does nothing.
TMainWindowLogic::~TMainWindowLogic() {
    FGuard.Release();
    // An owned worker is waited for; its queued result is dropped.
    if (FWorker) {
        FWorker.reset();
        // The session outlives this object, so its idle flag must not stay false for a worker that
        // no longer exists.
        FSession.Lists.ListLoaderIdle = true;
    }
}

void TMainWindowLogic::Changed() {
    if (OnStateChanged) OnStateChanged();
}

void TMainWindowLogic::RowsChanged() {
    if (OnRowsChanged) OnRowsChanged();
    // Every row change is also a state change.
    Changed();
}

void TMainWindowLogic::MarksChanged() {
    if (OnMarksChanged) OnMarksChanged();
}

std::string TMainWindowLogic::PlaylistText() const {
    // Any index out of range, such as the -1 set by FirstShow, gives an empty name.
    if (PlaylistIndex < 0 || PlaylistIndex >= static_cast<int>(PlaylistNames.size())) return {};
    return PlaylistNames[static_cast<std::size_t>(PlaylistIndex)];
}

int TMainWindowLogic::RowCount() const { return FShown ? static_cast<int>(FShown->Count()) : 0; }

// Idle needs both the session's flag and no owned worker; synchronisation is checked separately
// through FSynchronising.
bool TMainWindowLogic::LoaderIdle() const { return FSession.Lists.ListLoaderIdle && !FWorker; }

TPlayList* TMainWindowLogic::FindPlaylistRecord(const std::string& name) const {
    // The collection is rewritten by the synchronisation worker meanwhile.
    if (FSynchronising) return nullptr;
    // Both sides are trimmed, and the first record that matches wins.
    const std::string wanted = Trim(name);
    for (const auto& list : FSession.UserInfo.PlayLists)
        if (Trim(list->Name) == wanted) return list.get();
    return nullptr;
}

// ---- start ----------------------------------------------------------------

void TMainWindowLogic::RestoreChoices(int tab, const std::string& playlist, int category) {
    // An unknown tab keeps the start tab; categories 0 to 3 index the categories in LoadList, and
    // others keep the current one.
    if (tab == TabMyLibrary || tab == TabOthers || tab == TabJustListen) FStartTab = tab;
    FChosenPlaylist = playlist;
    if (category >= 0 && category <= 3) FMDJIndex = category;
}

std::string TMainWindowLogic::ChosenPlaylist() const {
    const std::string shown = PlaylistText();
    // The drop-down's name wins, and the remembered name is used while the drop-down is empty.
    return shown.empty() ? FChosenPlaylist : shown;
}

// Does nothing once closed to the tray. It clears the drop-down and marks the local cache invalid,
// so My library's first load is not served from stored tracks.
void TMainWindowLogic::FirstShow() {
    if (FClosedToTray) return;
    FSession.Lists.LocalCacheValid = false;
    PlaylistNames.clear();
    ++PlaylistNamesRevision;
    PlaylistIndex = -1;
    if (FStartTab == TabOthers || FStartTab == TabJustListen) {
        // Nothing holds the synchronisation's button: a batch shown now
        // gets its big-play overlay as on any later visit.
        SynchTimeEnabled = true;
        TabClick(FStartTab);
        return;
    }
    ShownListKind = ListKindMyLibrary;
    SelectedTab = TabMyLibrary;
    ApplyLayout(1);
    ListLabel = "当前选集:";
    TabPageHeight = 75;
    SynchTimeEnabled = false;
    PlayerNavigationOn = false;
    if (FPlayer) FPlayer->SetNavigationEnabled(false);
    Changed();
    StartSynchronisation();
}

// ---- tabs -----------------------------------------------------------------

void TMainWindowLogic::TabClick(int tab) {
    switch (tab) {
    case TabMyLibrary:
        RequestedListKind = ListKindMyLibrary;
        break;
    case TabJustListen:
        RequestedListKind = ListKindJustListen;
        break;
    case TabOthers:
        RequestedListKind = ListKindOthers;
        break;
    default:
        return;
    }
    SwitchTab(tab);
}

// Layout 1 is My library, 2 is Others (the browser is shown) and 3 is Just listen (the list is
// disabled until it loads). Navigation follows the playing list, not the shown one.
void TMainWindowLogic::ApplyLayout(int layout) {
    Layout = layout;
    HintBarVisible = false;
    ListEnabled = layout != 3;
    if (layout != 1) SharePlistEnabled = false;
    if (FHooks.ShowBrowser) FHooks.ShowBrowser(layout == 2);
    const bool nav = PlayingListKind == ListKindMyLibrary;
    PlayerNavigationOn = nav;
    if (FPlayer) FPlayer->SetNavigationEnabled(nav);
}

// ShowCancelled stays true until LoadList or PlaylistsLoaded resets it, and meanwhile
// RefreshPlayingMarks leaves My library's rows unmarked.
void TMainWindowLogic::SwitchTab(int tab) {
    ShowCancelled = true;
    if (FHooks.HideHint) FHooks.HideHint();
    BigPlayShown = false;
    switch (tab) {
    case TabMyLibrary:
        ShownListKind = ListKindMyLibrary;
        ApplyLayout(1);
        ListLabel = "当前选集:";
        NameCaption = "歌曲名称";
        SingerCaption = "歌手";
        break;
    case TabOthers:
        ShownListKind = ListKindOthers;
        ApplyLayout(2);
        ListLabel = "分类:";
        NameCaption = "选集名称";
        SingerCaption = "制作人";
        break;
    // Just listen keeps the label and captions of the tab shown before it.
    case TabJustListen:
        ShownListKind = ListKindJustListen;
        ApplyLayout(3);
        break;
    default:
        return;
    }
    SelectedTab = tab;
    TabPicturesEnabled = false;
    TabPageHeight = 75;
    Changed();

    // My library reloads the chosen playlist when names exist, and otherwise fetches them first.
    if (tab == TabMyLibrary) {
        if (!PlaylistNames.empty())
            PlayListBoxChange(PlaylistIndex);
        else
            StartSynchronisation();
    } else {
        LoadList(ShownListKind);
    }
    Changed();
}

// ---- the drop-downs -----------------------------------------------------------

void TMainWindowLogic::PlayListBoxChange(int index) {
    // An index out of range keeps the current choice.
    RequestedListKind = ListKindMyLibrary;
    if (index >= 0 && index < static_cast<int>(PlaylistNames.size())) {
        PlaylistIndex = index;
        FChosenPlaylist = PlaylistNames[static_cast<std::size_t>(index)];
    }
    if (!LoaderIdle() || FSynchronising) {
        // The running load (or the synchronisation's end) sets the tab up again.
        Changed();
        return;
    }
    // The old rows and marks go before the new load, so nothing stale shows while it runs.
    FShown.reset();
    FRowPlaying.clear();
    if (PlaylistNames.empty()) {
        // The account has no playlist, or their request failed: nothing to
        // ask the service for.
        PlayListBoxEnabled = true;
        SynchTimeEnabled = true;
        RowsChanged();
        ShowHintBar(true, FPlayListsFailed ? ServiceUnreachableText : EmptyListHint, false);
        return;
    }
    // Disabled until the load ends, either in LoadList's stored-copy path or in ShowLoadedList.
    PlayListBoxEnabled = false;
    RowsChanged();
    LoadList(ListKindMyLibrary);
}

void TMainWindowLogic::FMDJBoxChange(int index) {
    RequestedListKind = ListKindOthers;
    // An index out of range keeps the previous category, which is reloaded.
    if (index >= 0 && index <= 3) FMDJIndex = index;
    LoadList(ListKindOthers);
}

void TMainWindowLogic::AddPlaylistName(const std::string& name) {
    // The random list is never offered in the drop-down.
    if (name == RandomListName) return;
    PlaylistNames.push_back(name);
    ++PlaylistNamesRevision;
    // The first name is selected, and an index left invalid falls back to 0.
    if (PlaylistNames.size() == 1)
        PlaylistIndex = 0;
    else if (PlaylistIndex < 0 || PlaylistIndex >= static_cast<int>(PlaylistNames.size()))
        PlaylistIndex = 0;
    Changed();
}

void TMainWindowLogic::SetPlaylistNames(std::vector<std::string> names) {
    // Every copy of the random list's name is removed before the cap is applied.
    std::erase(names, std::string(RandomListName));
    if (names.size() > MaxPlaylistNames) {
        WriteLogSafe("The playlist answer holds " + std::to_string(names.size()) + " lists; the first " +
                     std::to_string(MaxPlaylistNames) + " are shown");
        names.resize(MaxPlaylistNames);
    }
    PlaylistNames = std::move(names);
    ++PlaylistNamesRevision;
    // An empty answer leaves PlaylistIndex as it was, and PlaylistText then gives an empty name.
    if (!PlaylistNames.empty()) {
        // The playlist chosen before (in this run or the last) stays chosen
        // while the account still has it.
        const auto chosen = std::find(PlaylistNames.begin(), PlaylistNames.end(), FChosenPlaylist);
        // For example, with names {"A", "B"} and "B" chosen before, the index is 1; if the choice
        // is missing, the index is 0.
        PlaylistIndex = chosen == PlaylistNames.end() ? 0 : static_cast<int>(chosen - PlaylistNames.begin());
    }
    Changed();
}

void TMainWindowLogic::ClearPlaylistNames() {
    // The index and FChosenPlaylist are left as they are, and SetPlaylistNames finds the choice
    // again.
    PlaylistNames.clear();
    ++PlaylistNamesRevision;
    // The remembered entry is selected again when the names come back.
    Changed();
}

// ---- hint bar -------------------------------------------------------------------

void TMainWindowLogic::ShowHintBar(bool show, const std::string& text, bool withLogButton) {
    // show=false changes nothing; HideHintBar is the only way to hide the bar.
    if (!show) return;
    HintBarVisible = true;
    HintText = text;
    HintLogButton = withLogButton;
    Changed();
}

void TMainWindowLogic::HideHintBar() {
    HintBarVisible = false;
    Changed();
}

void TMainWindowLogic::OpenEditPage() {
    // With no address configured, nothing opens.
    if (FHooks.OpenUrl && !FSession.Service.EditPlayList.empty()) FHooks.OpenUrl(FSession.Service.EditPlayList);
}

void TMainWindowLogic::OpenMusicPage() {
    if (FHooks.OpenUrl && !FSession.Service.MusicPage.empty()) FHooks.OpenUrl(FSession.Service.MusicPage);
}

std::string TMainWindowLogic::SynchTimeHint() const { return "上次同步刷新：" + ReadSynchTime(FSession.SignedInUserId); }

// ---- playlist synchronisation -------------------------------------------------

void TMainWindowLogic::SynchTimeClick() { StartSynchronisation(); }

// Only the My library tab runs a worker, but the synchronisation time is written for any tab. The
// cache flag is kept, so an unreachable service can restore it.
void TMainWindowLogic::StartSynchronisation() {
    if (!LoaderIdle() || FSynchronising) return;
    if (ShownListKind == ListKindMyLibrary) {
        SynchTimeEnabled = false;
        PlayListBoxEnabled = false;
        const bool cacheValidBefore = FSession.Lists.LocalCacheValid;
        FSession.Lists.LocalCacheValid = false;
        FSession.UserInfo.PlayLists.Fetched = false;
        // Mode and cache flag are set before ListRequest copies them into the worker's request.
        FSession.Lists.ListMode = 1;
        FSynchronising = true;
        TShowInfoThread* worker = TShowInfoThread::CreatePlayLists(FSession.ListRequest(), true);
        // This worker is not FWorker, so LoaderIdle does not see it; FSynchronising keeps loads
        // and a second synchronisation out until it ends.
        worker->OnDone = [this, alive = FGuard.Token(), cacheValidBefore](TShowInfoThread& done) {
            if (!alive) return;
            ReportReach(done.Reach());
            // The earlier names are kept only when there are some. With none, the result (possibly
            // empty) is applied, and FPlayListsFailed has PlayListBoxChange show the unreachable
            // text.
            if (done.Reach().Unreachable && !done.PlayLists && !PlaylistNames.empty()) {
                // The service does not answer: what was synchronised before
                // stays, names, list and local tables alike.
                FSynchronising = false;
                FSession.Lists.LocalCacheValid = cacheValidBefore;
                FSession.UserInfo.PlayLists.Fetched = true;
                SynchTimeEnabled = true;
                PlayListBoxEnabled = true;
                if (ShownListKind == ListKindMyLibrary) ShowHintBar(true, ServiceUnreachableText, false);
                Changed();
                return;
            }
            FPlayListsFailed = !done.PlayLists;
            ApplyPlayLists(FSession.UserInfo.PlayLists, std::move(done.PlayLists));
            SynchronisationDone();
        };
        worker->Start();
    }
    // A failure to save the time does not stop the synchronisation.
    try {
        WriteSynchTime(FSession.SignedInUserId, NowText());
    } catch (...) {
    }
    Changed();
}

void TMainWindowLogic::SynchronisationDone() {
    FSynchronising = false;
    // All names in one change: one per name made the drop-down quadratic.
    std::vector<std::string> names;
    // Names come from the record collection that ApplyPlayLists just filled.
    names.reserve(FSession.UserInfo.PlayLists.Count());
    for (const auto& list : FSession.UserInfo.PlayLists) names.push_back(list->Name);
    SetPlaylistNames(std::move(names));
    // Acts as a change of the drop-down, which starts the chosen playlist's load when one is
    // possible.
    PlaylistsLoaded(0);
    // When a load started, ShowLoadedList enables the buttons at its end.
    if (!LoaderIdle()) return;
    // Nothing was loaded (another tab is shown, or there is no playlist).
    SynchTimeEnabled = true;
    PlayListBoxEnabled = true;
    Changed();
}

// ---- loading ----------------------------------------------------------------------

void TMainWindowLogic::LoadList(int kind) {
    // One load at a time, and My library never loads while the playlists are being synchronised.
    if (!LoaderIdle()) return;
    if (kind == ListKindMyLibrary && FSynchronising) return;
    ShowCancelled = false;
    // Cleared without notifying; Changed at the end reports it together with the rest.
    HintBarVisible = false;
    try {
        if (kind == ListKindMyLibrary) {
            Loading = true;
            FSession.Lists.CurrentListKey = PlaylistText();
            TPlayList* record = FindPlaylistRecord(FSession.Lists.CurrentListKey);
            SharePlistEnabled = record && record->IsFM;
            std::unique_ptr<TPlayList> stored;
            // A stored copy is read only while the local cache is marked valid, and FirstShow and
            // StartSynchronisation mark it invalid.
            if (FSession.Lists.LocalCacheValid) stored = FListReader->ReadPlayListTracks(TableMyPlayList, FSession.Lists.CurrentListKey);
            if (stored) {
                ShowRows(std::move(stored));
                Loading = false;
                if (RowCount() == 0) ShowHintBar(true, EmptyListHint, false);
                SynchTimeEnabled = true;
                PlayListBoxEnabled = true;
                FSession.Lists.ListLoaderIdle = true;
            } else {
                // No stored copy of this playlist: the worker reads the
                // stored table first itself and else asks the service.
                FSession.Lists.ListMode = 1;
                // Without a matching record the folder id is empty.
                FSession.Lists.CurrentFolderId = record ? record->PlayListID : std::string();
                auto target = std::make_unique<TPlayList>();
                target->Name = FSession.Lists.CurrentListKey;
                target->PlayListID = FSession.Lists.CurrentFolderId;
                target->IsFM = record && record->IsFM;
                StartTrackWorker(ListKindMyLibrary, std::move(target));
            }
        } else if (kind == ListKindOthers) {
            // Others loads through the browser, with no track worker; an out-of-range category
            // falls back to the first.
            static const char* const categories[] = {"推荐精选集", "最新选集   ", "热门选集", "人气选集"};
            // The browser owns the category: it defers a choice made while
            // another category still loads.
            FSession.Lists.CurrentListKey = categories[FMDJIndex >= 0 && FMDJIndex <= 3 ? FMDJIndex : 0];
            if (FHooks.ShowBrowser) FHooks.ShowBrowser(true);
            if (FHooks.LoadOthersLists) FHooks.LoadOthersLists(FMDJIndex);
        } else if (kind == ListKindJustListen) {
            Loading = true;
            FSession.Lists.CurrentListKey = RandomListName;
            // Just listen reads its stored batch whatever the cache flag says.
            std::unique_ptr<TPlayList> stored = FListReader->ReadPlayListTracks(TableDefaultList, RandomListName);
            if (stored) {
                ShowRows(std::move(stored));
                ChangeEnabled = true;
                FSession.Lists.ListLoaderIdle = true;
                Loading = false;
                if (RowCount() == 0) ShowHintBar(true, EmptyListHint, false);
                ListEnabled = true;
                // The big-play overlay is offered only while something other than Just listen
                // plays.
                if (PlayingListKind != ListKindJustListen) {
                    BigPlayShown = true;
                    SynchTimeEnabled = true;
                }
            } else {
                FSession.Lists.ListMode = 2;
                // Kept so that ShowLoadedList can restore the flag when the service does not
                // answer.
                FCacheValidBeforeBatch = FSession.Lists.LocalCacheValid;
                auto target = std::make_unique<TPlayList>();
                target->PlayListID = RandomListId;
                target->Name = RandomListName;
                StartTrackWorker(ListKindJustListen, std::move(target));
            }
        }
    } catch (...) {
        // A worker already made keeps the loader busy; otherwise the load counts as ended.
        FSession.Lists.ListLoaderIdle = !FWorker;
        Loading = false;
    }
    Changed();
}

// Asks for a new batch. The cache is marked invalid and its earlier state kept, as in LoadList's
// worker path for Just listen.
void TMainWindowLogic::ChangeClick() {
    if (!LoaderIdle()) return;
    FCacheValidBeforeBatch = FSession.Lists.LocalCacheValid;
    FSession.Lists.LocalCacheValid = false;
    ChangeEnabled = false;
    FSession.Lists.CurrentListKey = RandomListName;
    FSession.Lists.ListMode = 2;
    auto target = std::make_unique<TPlayList>();
    target->PlayListID = RandomListId;
    target->Name = RandomListName;
    StartTrackWorker(ListKindJustListen, std::move(target));
    Changed();
}

void TMainWindowLogic::StartTrackWorker(int kind, std::unique_ptr<TPlayList> target) {
    // The worker fills a list of its own, so nothing on screen or in the
    // player changes under it while it runs.
    FWorker = std::make_unique<TShowDetailInfoThread>(kind, FSession.ListRequest(), std::move(target));
    FWorker->OnDone = [this](TShowDetailInfoThread& worker) { ShowLoadedList(worker); };
    // Only a My library load may hide the browser, and only while My library is still shown.
    if (kind == ListKindMyLibrary)
        FWorker->OnHideBrowser = [this] {
            if (FHooks.ShowBrowser && ShownListKind == ListKindMyLibrary) FHooks.ShowBrowser(false);
        };
    FSession.Lists.ListLoaderIdle = false; // until the worker's load has ended
    FWorker->Start();
}

// Takes ownership of the rows. FShownKind records which tab they belong to.
void TMainWindowLogic::ShowRows(std::unique_ptr<TPlayList> list) {
    FShown = std::move(list);
    FShownKind = ShownListKind;
    const int count = RowCount();
    FRowPlaying.assign(static_cast<std::size_t>(count), false);
    ClickedRow = -1;
    FocusedRow = -1;
    PressedRow = -1;
    // Rows come in marked from their tracks' TrackPlaying; when several are marked, the last one
    // gets the click and the focus.
    for (int i = 0; i < count; ++i) {
        const TTrack* track = FShown->Items(static_cast<std::size_t>(i));
        if (track && track->TrackPlaying) {
            FRowPlaying[static_cast<std::size_t>(i)] = true;
            ClickedRow = i;
            FocusedRow = i;
        }
    }
    RowsChanged();
}

// Everything is read from the worker before FWorker gives it up.
void TMainWindowLogic::ShowLoadedList(TShowDetailInfoThread& worker) {
    const int kind = worker.Kind;
    const bool failed = worker.Failed;
    std::unique_ptr<TPlayList> list = std::move(worker.Result);
    FSession.Lists.LocalCacheValid = worker.CacheValidAfter;
    FSession.Lists.ListLoaderIdle = true;
    // The worker is freed once its completion has returned.
    RunOnUiThread([w = std::shared_ptr<TShowDetailInfoThread>(FWorker.release())] {});

    ReportReach(worker.Reach());
    // Current means the finished kind is both asked for and shown. For example, a My library load
    // that ends after the user picked Others is not current and goes to the last branch.
    const bool current = kind == RequestedListKind && RequestedListKind == ShownListKind;
    if (current && worker.Reach().Unreachable && failed && FShown && FShownKind == kind && RowCount() > 0) {
        // The service does not answer: the rows on screen (another batch
        // was asked for) stay, and so do the local tables they came from.
        if (kind == ListKindJustListen) FSession.Lists.LocalCacheValid = FCacheValidBeforeBatch;
        Loading = false;
        ListEnabled = true;
        ShowHintBar(true, ServiceUnreachableText, false);
    } else if (current && list) {
        Trace("Begin show");
        ShowRows(std::move(list));
        for (int i = 0; i < RowCount(); ++i) {
            // Only the row at PlayingIndex with the playing id is marked again, and for My library
            // only in the playlist played from.
            if (PlayingListKind != ShownListKind || i != PlayingIndex) continue;
            const TTrack* track = FShown->Items(static_cast<std::size_t>(i));
            if (!track || track->TrackID != PlayingTrackId) continue;
            if (kind == ListKindMyLibrary && SelectedPlaylistName != PlaylistText()) continue;
            // The worker stored the rows afresh: the mark goes back in.
            MarkPlaying(PlayingListKind, PlayingTrackId, PlaylistText());
            FRowPlaying[static_cast<std::size_t>(i)] = true;
        }
        // Focus goes to the first row, replacing the row chosen in ShowRows.
        if (RowCount() > 0) {
            FocusedRow = 0;
            ClickedRow = 0;
        }
        Trace("End show");
        // A list the service did not deliver is not an empty list; an empty
        // batch of Just listen says nothing.
        if (failed)
            ShowHintBar(true, ServiceUnreachableText, false);
        else if (RowCount() == 0 && kind == ListKindMyLibrary)
            ShowHintBar(true, EmptyListHint, false);
        else if (HintBarVisible && HintText == ServiceUnreachableText)
            HideHintBar(); // an earlier failure no longer holds
        Loading = false;
        if (ShownListKind == ListKindJustListen) {
            ListEnabled = true;
            if (PlayingListKind != ListKindJustListen) {
                // The overlay waits while a synchronisation holds BtnSynchTime.
                if (SynchTimeEnabled) BigPlayShown = true;
            } else if (RowCount() > 0) {
                MarksChanged();
                PlaySelected(true);
            }
        }
        MarksChanged();
    } else {
        // A result for a tab that is no longer asked for is dropped; the
        // asked-for tab is set up again, whichever it is.
        Loading = false;
        switch (RequestedListKind) {
        case ListKindMyLibrary:
            SwitchTab(TabMyLibrary);
            break;
        case ListKindJustListen:
            SwitchTab(TabJustListen);
            break;
        case ListKindOthers:
            SwitchTab(TabOthers);
            break;
        default:
            break;
        }
    }
    // Every outcome enables the buttons again.
    SynchTimeEnabled = true;
    ChangeEnabled = true;
    PlayListBoxEnabled = true;
    Changed();
}

// ---- playing ------------------------------------------------------------------------

void TMainWindowLogic::RowPressed(int row) { PressedRow = row; }

void TMainWindowLogic::RowFocused(int row) { FocusedRow = row; }

void TMainWindowLogic::RowClicked(int row) {
    // Rows out of range are ignored. The first click switches CellColours from default to the
    // list's own colours.
    if (row < 0 || row >= RowCount()) return;
    ClickedRow = row;
    FocusedRow = row;
    RowClickedOnce = true;
    MarksChanged();
}

void TMainWindowLogic::ListDoubleClick() {
    // Double-clicks do nothing in layout 3; the playlist name is kept for MarkPlayingRows.
    if (Layout == 3) return;
    SelectedPlaylistName = PlaylistText();
    PlaySelected(false);
}

void TMainWindowLogic::PlayLinkClick() {
    BigPlayShown = false;
    ListEnabled = true;
    Changed();
    PlaySelected(false);
}

void TMainWindowLogic::BigPlayClick() {
    BigPlayShown = false;
    ListEnabled = true;
    PlayingListKind = ListKindJustListen;
    // Next, Previous, Mode and Progress go off, and PlaySelected then turns Progress back on, so
    // only navigation and mode stay off for Just listen.
    SetPlayerButtons(false);
    Changed();
    PlaySelected(true);
}

bool TMainWindowLogic::PlayClickAllowed() const {
    // Playing on the Just listen or Others tab is refused while PlayingListKind is still 0.
    if ((ShownListKind == ListKindJustListen || ShownListKind == ListKindOthers) && PlayingListKind == 0) return false;
    return true;
}

void TMainWindowLogic::PlayFrom(const std::string& trackId) {
    if (!FShown) return;
    // The player gets its own copy: reloading the list on screen never
    // pulls the tracks from under it.
    auto copy = CopyList(*FShown);
    TPlayList* playing = copy.get();
    // The old list outlives the call to the player, so the player switches lists before its
    // previous one is freed.
    std::unique_ptr<TPlayList> old = std::move(FPlaying);
    FPlaying = std::move(copy);
    if (FPlayer) FPlayer->PlayList(playing, trackId);
}

void TMainWindowLogic::PlaySelected(bool fromFirst) {
    try {
        if (FPlayer) FPlayer->SetProgressEnabled(true);
        if (ShownListKind != ListKindJustListen) {
            // The pressed row wins, then the focused one, then the clicked one.
            int row = PressedRow >= 0 ? PressedRow : FocusedRow >= 0 ? FocusedRow : ClickedRow;
            const TTrack* track = (FShown && row >= 0) ? FShown->Items(static_cast<std::size_t>(row)) : nullptr;
            if (track) {
                if (ShownListKind == ListKindMyLibrary) {
                    PlayingListKind = ListKindMyLibrary;
                    TabPlaces = TabPlacesFor(ListKindMyLibrary);
                    const std::string id = track->TrackID;
                    const std::string name = track->TrackName;
                    Changed();
                    PlayFrom(id);
                    if (FHooks.ShowHint) FHooks.ShowHint("播放音乐 " + name);
                    SetPlayerButtons(true);
                } else if (ShownListKind == ListKindOthers) {
                    TabPlaces = TabPlacesFor(0);
                    if (FHooks.OpenUrl) FHooks.OpenUrl(ListPageAddress(FSession.Service, track->TrackID));
                }
            }
        }
        if (ShownListKind == ListKindJustListen && RowCount() > 0) {
            PlayingListKind = ListKindJustListen;
            TabPlaces = TabPlacesFor(ListKindJustListen);
            Changed();
            const TTrack* track = nullptr;
            // fromFirst plays the first row, and otherwise the focused one plays; with no focused
            // row nothing plays.
            if (fromFirst)
                track = FShown->Items(0);
            else if (FocusedRow >= 0)
                track = FShown->Items(static_cast<std::size_t>(FocusedRow));
            if (track) {
                const std::string id = track->TrackID;
                const std::string name = track->TrackName;
                PlayFrom(id);
                if (FHooks.ShowHint) FHooks.ShowHint("播放音乐 " + name);
            }
        }
    } catch (...) {
    }
    // Changed runs even when playing threw.
    Changed();
}

void TMainWindowLogic::TrackStarted(int index, const std::string& trackId) {
    PlayingTrackId = trackId;
    PlayingIndex = index;
    // Rows are marked only when the playing list is the one shown, and for My library only the
    // same playlist.
    MarkPlayingRows = SelectedPlaylistName == PlaylistText() && PlayingListKind == ShownListKind;
    // ClickedRow follows the track only while the index lies within the shown rows.
    if (index >= 0 && index < RowCount()) ClickedRow = index;
    MarkPlaying(PlayingListKind, trackId, PlaylistText());
    // No refresh while My library plays and Just listen is shown.
    if (!(PlayingListKind == ListKindMyLibrary && ShownListKind == ListKindJustListen)) RefreshPlayingMarks();
    MarksChanged();
    Changed();
}

void TMainWindowLogic::MarkPlaying(int kind, const std::string& trackId, const std::string& playlistName) {
    if (!P2PDBHelper) return;
    // The table depends on the kind; Just listen always uses the random list's name, ignoring
    // playlistName.
    if (kind == ListKindJustListen)
        P2PDBHelper->MarkTrackPlaying(TableDefaultList, trackId, RandomListName);
    else if (kind == ListKindMyLibrary)
        P2PDBHelper->MarkTrackPlaying(TableMyPlayList, trackId, playlistName);
    else
        P2PDBHelper->MarkTrackPlaying({}, trackId, playlistName); // clears the marks only
}

bool TMainWindowLogic::RowPlaying(int row) const {
    // Any row outside the marks gives false.
    return row >= 0 && row < static_cast<int>(FRowPlaying.size()) && FRowPlaying[static_cast<std::size_t>(row)];
}

void TMainWindowLogic::PublishMood(const TTrack& track) {
    if (!FHooks.Messenger) return;
    FHooks.Messenger->ShowListening({track.ArtistNameList, track.TrackName, FHooks.MusicSiteUrl, track.AlbumName});
    // Kept for ShareCurrentSong; ShareClickedSong publishes only once NowSong is set.
    NowArtist = track.ArtistNameList;
    NowSong = track.TrackName;
    NowTrackId = track.TrackID;
}

void TMainWindowLogic::RestoreStatusUnlessShared() {
    // The status goes back only when sharing is off, and without the share hook nothing happens.
    if (FHooks.Messenger && FHooks.IsShareEnabled && !FHooks.IsShareEnabled()) FHooks.Messenger->RestoreStatus();
}

// Marks rows only in layouts 1 and 3, clearing every mark first. The song published comes from the
// player's copy at PlayingIndex. The shown row at that index is marked only when it has the same
// id. Publishing needs sharing on, and the closing restore needs it off, so at most one of the two
// happens.
void TMainWindowLogic::RefreshPlayingMarks() {
    TabPlaces = TabPlacesFor(PlayingListKind);
    const bool listVisible = Layout == 1 || Layout == 3;
    const bool mayPublish = FHooks.Messenger && FHooks.IsShareEnabled && FHooks.IsShareEnabled() &&
                            FHooks.Messenger->CanShowListening();
    if (listVisible) {
        const int count = RowCount();
        FRowPlaying.assign(static_cast<std::size_t>(count), false);
        if (PlayingListKind == ListKindJustListen || (PlayingListKind == ListKindMyLibrary && !ShowCancelled)) {
            // The song published is the one the player started.
            const TTrack* playing =
                FPlaying && PlayingIndex >= 0 ? FPlaying->Items(static_cast<std::size_t>(PlayingIndex)) : nullptr;
            if (playing && mayPublish) PublishMood(*playing);
            const bool rowsMayShow =
                PlayingListKind == ListKindJustListen ? ShownListKind == ListKindJustListen : MarkPlayingRows;
            if (rowsMayShow && PlayingIndex >= 0 && PlayingIndex < count) {
                const TTrack* row = FShown->Items(static_cast<std::size_t>(PlayingIndex));
                if (row && row->TrackID == PlayingTrackId) FRowPlaying[static_cast<std::size_t>(PlayingIndex)] = true;
            }
        }
    }
    RestoreStatusUnlessShared();
    MarksChanged();
    Changed();
}

void TMainWindowLogic::SetPlayerButtons(bool on) {
    PlayerButtonsOn = on;
    if (FPlayer) FPlayer->SetButtons(on);
    Changed();
}

TCellColours TMainWindowLogic::CellColours(int row, int column, bool selected) const {
    TCellColours c;
    // Until a row is clicked, the view keeps its default colours.
    if (!RowClickedOnce) {
        c.Default = true;
        return c;
    }
    c.Text = Rgb(102, 102, 102);
    // For example, unselected row 3, not the clicked one, gets Rgb(245, 249, 252), and row 2 gets
    // white.
    c.Background = (row % 2 == 1) ? Rgb(245, 249, 252) : Rgb(255, 255, 255);
    if (selected) c.Background = Rgb(255, 249, 199);
    // The clicked row, while rows are marked, is light blue, or the selection colour when
    // selected.
    if (row == ClickedRow && MarkPlayingRows) c.Background = selected ? Rgb(255, 249, 199) : Rgb(217, 236, 251);
    if (column == 1) c.Text = Rgb(51, 51, 51);
    if (column == 2) c.Text = Rgb(102, 102, 102);
    return c;
}

// ---- sharing ------------------------------------------------------------------------

void TMainWindowLogic::ShareWithFriends(const std::string& artist, const std::string& song, const std::string& text,
                                        const std::string&) {
    // A given text is sent as it is. An empty text is built from artist and song, but only while
    // one of the three tabs is shown.
    std::string message = text;
    if (message.empty()) {
        if (ShownListKind != ListKindMyLibrary && ShownListKind != ListKindJustListen &&
            ShownListKind != ListKindOthers)
            return;
        message = SongShareText(artist, song, FHooks.MusicSiteUrl);
    }
    if (FHooks.ShareText) FHooks.ShareText(message);
}

void TMainWindowLogic::ShareCurrentSong() { ShareWithFriends(NowArtist, NowSong, "", NowTrackId); }

void TMainWindowLogic::SharePlaylistClick() {
    try {
        // No record, or a synchronisation in progress, means nothing is shared.
        const TPlayList* record = FindPlaylistRecord(FSession.Lists.CurrentListKey);
        if (!record) return;
        ShareWithFriends(
            "", "", ShareListText(FSession.Service, "我", SharedPlaylistName(record->Name), record->PlayListID), "");
    } catch (...) {
    }
}

void TMainWindowLogic::OpenListPage(const std::string& listId) {
    // Opening a list page puts the tab places back to the default.
    TabPlaces = TabPlacesFor(0);
    Changed();
    if (FHooks.OpenUrl) FHooks.OpenUrl(ListPageAddress(FSession.Service, listId));
}

// ---- tray and shutdown ------------------------------------------------------------

void TMainWindowLogic::ExitProgram() {
    // Requests are cancelled before the status is restored and the list tables are cleared, so the
    // program ends last.
    CancelHttpRequests(); // workers waiting for the service end now
    if (FHooks.Messenger) FHooks.Messenger->RestoreStatus();
    if (P2PDBHelper) P2PDBHelper->ClearListTables();
    if (FHooks.Terminate) FHooks.Terminate();
}

// ---- messages ------------------------------------------------------------------------

void TMainWindowLogic::TrayClick(unsigned mouse) {
    if (mouse == TrayLeftDown || mouse == TrayLeftDoubleClick) {
        // Nothing is shown from the tray while nobody is signed in.
        if (!FSession.SignedInUserId.empty() && FHooks.ShowFromTray) FHooks.ShowFromTray();
    } else if (mouse == TrayRightDown) {
        if (FHooks.RaiseForTrayMenu) FHooks.RaiseForTrayMenu();
    }
}

void TMainWindowLogic::PlaylistsLoaded(LPARAM which) {
    // which 0 reloads My library and 1 reloads Others; any other value only resets ShowCancelled.
    if (which == 0) {
        // As a change of the drop-down, whichever tab is shown: the loaded
        // list then asks for My library again.
        PlayListBoxChange(PlaylistIndex);
    } else if (which == 1) {
        FMDJBoxChange(FMDJIndex);
    }
    ShowCancelled = false;
}

void TMainWindowLogic::ScanStateChanged(int state, int detail, const TScanRun& run) {
    // Only state 1 shows the add-songs panel; any other state hides it.
    if (FHooks.ShowAddSongPanel) FHooks.ShowAddSongPanel(state == 1);
    if (run.ScanFinished() && run.UploadFinished()) {
        ScanButtonEnabled = true;
        ScanButtonTag = 0;
        try {
            if (LogUnit) LogUnit->BuildUserLog(run.Uploaded(), run.Failed());
        } catch (...) {
        }
        HintLogButton = true;
        if (state == 0 && detail != 11) {
            char text[160];
            // ScanFinishedHint takes the total and the uploaded count; a longer text is cut at 159
            // characters.
            std::snprintf(text, sizeof text, ScanFinishedHint, run.Total(), run.Uploaded());
            ShowHintBar(true, text, true);
        }
    }
    // A running scan keeps its button enabled, showing the pause picture, so
    // the user can hold it; a disabled button would leave it unstoppable.
    if (state == 1) ScanButtonTag = 1;
    ScanButtonEnabled = true;
    Changed();
}

void TMainWindowLogic::ShareClickedSong() {
    const TTrack* track = FShown && ClickedRow >= 0 ? FShown->Items(static_cast<std::size_t>(ClickedRow)) : nullptr;
    if (track && FHooks.Messenger && FHooks.Messenger->CanShowListening() && !NowSong.empty()) PublishMood(*track);
}

void TMainWindowLogic::OptionsApplied() { RestoreStatusUnlessShared(); }

// The tag cycles from 1 (running) to 2 (paused) and back; 0 starts a scan and stays 0 until
// ScanStateChanged sets 1. The button stays disabled until ScanActionDone or ScanStateChanged.
TMainWindowLogic::TScanAction TMainWindowLogic::ScanButtonClick() {
    ScanButtonEnabled = false;
    TScanAction action = ScanStart;
    if (ScanButtonTag == 2) {
        action = ScanResume;
        ScanButtonTag = 1;
    } else if (ScanButtonTag == 1) {
        action = ScanPause;
        ScanButtonTag = 2;
    }
    Changed();
    return action;
}

void TMainWindowLogic::ScanActionDone() {
    ScanButtonEnabled = true;
    Changed();
}

// Only WM_PLAYLISTSLOADED is acted on, and every message returns 0.
LRESULT TMainWindowLogic::HandleMessage(unsigned msg, WPARAM, LPARAM lParam) {
    switch (msg) {
    case WM_PLAYLISTSLOADED:
        PlaylistsLoaded(lParam);
        return 0;
    default:
        return 0;
    }
}

} // namespace tavimo
