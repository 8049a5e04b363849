// The owning lists destroy their items exactly when they leave the list.
#include "service/uUserInfo.h"

#include <gtest/gtest.h>

using namespace tavimo;

namespace {

// Counts live instances through a shared counter reference, so the test can see exactly when an
// owning list destroys an item.
struct TProbe {
    explicit TProbe(int& alive) : FAlive(alive) { ++FAlive; }
    ~TProbe() { --FAlive; }
    int& FAlive;
};

TEST(ObjListTest, ItemsDieWhenTheyLeave) {
    int alive = 0;
    {
        TObjList<TProbe> list;
        for (int i = 0; i < 4; ++i) list.Add(std::make_unique<TProbe>(alive));
        TProbe* second = list.Items(1);
        // Inserting at index 0 shifts the existing items instead of rebuilding them, so the
        // pointer taken from index 1 must now be found at index 2.
        list.Insert(0, std::make_unique<TProbe>(alive));
        EXPECT_EQ(list.Items(2), second);
        EXPECT_EQ(alive, 5);
        // Index 2 now holds that shifted item; deleting it destroys it at once, so the count falls
        // from 5 to 4.
        list.Delete(2);
        EXPECT_EQ(alive, 4);
        list.Delete(99);  // out of range: nothing happens
        EXPECT_EQ(list.Count(), 4u);
        EXPECT_EQ(list.Items(99), nullptr);
        list.Clear();
        EXPECT_EQ(alive, 0);
        // Left in the list on purpose: leaving the scope must destroy it with the list and bring
        // the count back to 0.
        list.Add(std::make_unique<TProbe>(alive));
    }
    EXPECT_EQ(alive, 0);
}

TEST(RecordsTest, NewRecordsStartEmpty) {
    TTrack track;
    EXPECT_FALSE(track.TrackPlaying);
    TUserPlayLists lists;
    EXPECT_FALSE(lists.Fetched);
    TFMUserPlayLists fm;
    EXPECT_EQ(fm.Category, 0);
}

TEST(RecordsTest, DestroyingTheUserInfoDestroysEverything) {
    CurrentUserInfo = std::make_unique<TUserInfo>();
    auto* list = CurrentUserInfo->PlayLists.Add(std::make_unique<TPlayList>());
    list->PlayListID = RandomListId;
    list->Name = RandomListName;
    // Add hands back a raw pointer to the item the list now owns, so its fields can be set in the
    // same expression.
    for (int i = 0; i < 3; ++i) list->Add(std::make_unique<TTrack>())->TrackID = std::to_string(i);
    CurrentUserInfo->FMLists.Add(std::make_unique<TFMPlayList>())->FMID = "fm1";
    EXPECT_EQ(CurrentUserInfo->PlayLists.Items(0)->Count(), 3u);
    EXPECT_EQ(CurrentUserInfo->PlayLists.Items(0)->Items(2)->TrackID, "2");
    CurrentUserInfo.reset();  // owned lists go with it; checked under the leak checkers
    SUCCEED();
}

} // namespace
