// The browser against the reference music service, as a new user sees the
// "别人的歌" tab: tiles with titles, makers and covers, and covers fetched only
// once (the service's request log). Skipped when the service is not built.
#include "common/Common_Config.h"
#include "service/Session.h"
#include "views/uFrmMyListView.h"

#include "ReferenceService.h"
#include "ViewsFixture.h"

#include <QPointer>

#include <fstream>

namespace tavimo {
namespace {

class DevServiceTest : public test::ViewsFixture {
protected:
    void SetUp() override {
        ViewsFixture::SetUp();
        if (!test::TReferenceService::Built()) GTEST_SKIP() << "tavimo-devservice is not built";
        Service = std::make_unique<test::TReferenceService>();
        ASSERT_TRUE(Service->Running()) << Service->Error();
        Host = std::make_unique<QWidget>();
        Host->resize(428, 300);
        Host->show();
    }
    void TearDown() override {
        Host.reset();
        Service.reset();
        ViewsFixture::TearDown();
    }

    int CoverRequests() const {
        std::ifstream in(Service->LogPath());
        int count = 0;
        for (std::string line; std::getline(in, line);) count += line.find(" /covers/") != std::string::npos;
        return count;
    }

    // A browser that shows the recommended lists and has every cover in temp/.
    TFrmMyListView* ShowRecommended(TSession& session) {
        auto* view = new TFrmMyListView(session, Host.get());
        view->show();
        view->LoadOthersLists(0);
        const bool shown = WaitFor(
            [&] {
                if (view->Tiles().empty() || view->IsLoading(13)) return false;
                for (TAlbumPanel* tile : view->Tiles())
                    if (tile->PictureAddress().rfind(TempFolder(), 0) != 0) return false;
                return true;
            },
            20000);
        EXPECT_TRUE(shown);
        return view;
    }

    std::unique_ptr<test::TReferenceService> Service;
    std::unique_ptr<QWidget> Host;
};

TEST_F(DevServiceTest, RecommendedListsShowWithCoversFetchedOnce) {
    // Records outlive the browsers: a worker may still be ending.
    auto* session = new TSession;
    session->Service = Service->Config();
    TFrmMyListView* first = ShowRecommended(*session);
    ASSERT_FALSE(first->Tiles().empty());
    const QImage standard(QString::fromStdString(Image("Player_DefaultCD.png")));
    for (TAlbumPanel* tile : first->Tiles()) {
        SCOPED_TRACE(tile->Title());
        EXPECT_FALSE(tile->Title().empty());
        EXPECT_GT(tile->Subtitle().size(), std::string("制作人：").size());
        EXPECT_EQ(tile->Detail().rfind("当前听众：", 0), 0u);
        const QImage cover = tile->Cover()->pixmap().toImage();
        EXPECT_FALSE(cover.isNull());
        EXPECT_NE(cover, standard.convertToFormat(cover.format()));
    }
    const int fetched = CoverRequests();
    EXPECT_GT(fetched, 0);
    delete first;

    // A second browser (the next start) finds every cover in temp/.
    TFrmMyListView* second = ShowRecommended(*session);
    EXPECT_EQ(second->Tiles().size(), session->UserInfo.FMLists.Count());
    EXPECT_EQ(CoverRequests(), fetched);
    delete second;
}

} // namespace
} // namespace tavimo
