// The owning lists destroy their items exactly when they leave the list, and
// an index out of range never loses or leaks an item.
#include "records/uUserInfo.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace tavimo;

namespace {

// Counts the live items and names each one, so a test sees both leaks and
// the order of the list.
struct TProbe {
    TProbe(int& alive, char name) : FAlive(alive), Name(name) { ++FAlive; }
    ~TProbe() { --FAlive; }
    int& FAlive;
    char Name;
};

constexpr std::size_t Huge = std::numeric_limits<std::size_t>::max();

class ObjListTest : public ::testing::Test {
protected:
    // A list "abc".
    void SetUp() override {
        for (char name : std::string("abc")) List.Add(std::make_unique<TProbe>(Alive, name));
    }
    std::string Names() const {
        std::string names;
        for (const auto& item : List) names += item->Name;
        return names;
    }
    int Alive = 0; // declared first: it must outlive the list
    TObjList<TProbe> List;
};

TEST_F(ObjListTest, InsertTakesTheItemAtItsPlaceOrAtTheEnd) {
    struct TCase {
        std::size_t Index;
        const char* Expected;
    };
    const TCase cases[] = {{0, "xabc"}, {1, "axbc"}, {3, "abcx"}, {4, "abcx"}, {Huge, "abcx"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Index);
        TProbe* inserted = List.Insert(c.Index, std::make_unique<TProbe>(Alive, 'x'));
        ASSERT_NE(inserted, nullptr);
        EXPECT_EQ(inserted->Name, 'x');
        EXPECT_EQ(Names(), c.Expected);
        EXPECT_EQ(Alive, 4);
        List.Delete(std::string(c.Expected).find('x'));
        EXPECT_EQ(Alive, 3);
    }
}

TEST_F(ObjListTest, DeleteDestroysOnlyAnItemInRange) {
    struct TCase {
        std::size_t Index;
        const char* Expected;
        int Alive;
    };
    const TCase cases[] = {{1, "ac", 2}, {3, "abc", 3}, {Huge, "abc", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Index);
        List.Clear();
        for (char name : std::string("abc")) List.Add(std::make_unique<TProbe>(Alive, name));
        List.Delete(c.Index);
        EXPECT_EQ(Names(), c.Expected);
        EXPECT_EQ(Alive, c.Alive);
    }
    List.Clear();
    List.Delete(0); // empty list
    EXPECT_TRUE(List.Empty());
    EXPECT_EQ(Alive, 0);
}

TEST_F(ObjListTest, ReadingOutOfRangeGivesNothing) {
    for (std::size_t index : {std::size_t{3}, Huge}) {
        EXPECT_EQ(List.Items(index), nullptr);
        EXPECT_EQ(List[index], nullptr);
    }
    EXPECT_EQ(List[2]->Name, 'c');
    EXPECT_EQ(Alive, 3);
}

TEST_F(ObjListTest, ClearAndDestructionFreeEveryItem) {
    List.Clear();
    EXPECT_EQ(Alive, 0);
    int nestedAlive = 0;
    {
        // A list of lists, as TUserPlayLists holds TPlayList: the inner items
        // go with the outer list.
        TObjList<TObjList<TProbe>> outer;
        for (int i = 0; i < 2; ++i) {
            auto* inner = outer.Add(std::make_unique<TObjList<TProbe>>());
            for (char name : std::string("pq")) inner->Add(std::make_unique<TProbe>(nestedAlive, name));
        }
        EXPECT_EQ(nestedAlive, 4);
        outer.Delete(0);
        EXPECT_EQ(nestedAlive, 2);
    }
    EXPECT_EQ(nestedAlive, 0);
}

} // namespace
