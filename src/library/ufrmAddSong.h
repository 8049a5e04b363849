#pragma once
// TFrmAddSong: the add-songs strip docked into the main window's foot bar.
// It draws TAddSongScan's texts and runs its two timers.
#include <QWidget>

#include <memory>

#include "library/uAddSongScan.h"

class QLabel;
class QMovie;
class QTimer;

namespace tavimo {

class TEffectImage;

class TFrmAddSong : public QWidget {
    Q_OBJECT
public:
    // The scans are for account, with the scan database of programFolder;
    // the upload addresses come from the settings. The main window hears of
    // them through Scan().OnScanState, set before the first StartScan.
    TFrmAddSong(TScanAccount account, const std::string& programFolder, const TUploadAddresses& addresses,
                QWidget* parent = nullptr);
    ~TFrmAddSong() override;

    TAddSongScan& Scan() { return *FScan; }
    void StartScan() { FScan->StartScan(); }
    // Pauses (true) or resumes (false) after 200 ms without holding up the
    // UI thread; done() runs once it took effect.
    void SetFindThreadStop(bool paused, std::function<void()> done = {});

    QLabel* ImgScan = nullptr;
    QLabel* LblScan = nullptr;
    QLabel* LblScanAll = nullptr;
    QLabel* LabAllSong = nullptr;
    QLabel* LblError = nullptr;
    QTimer* Timer_Finish = nullptr;
    QTimer* TmrClose = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Sync();
    void Place();

    std::unique_ptr<TAddSongScan> FScan;
    TEffectImage* FBack = nullptr;
    QMovie* FMovie = nullptr;
};

} // namespace tavimo
