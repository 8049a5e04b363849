/*
 * Holds a compile-time table with one row per picture of the default skin, grouped by the window
 * or control that shows it. Each row pairs a file name with its expected pixel size, its frame
 * count and a short note on where it appears. A single loop over SkinPictures can therefore
 * produce or check every file without a second list to keep in step. The array is inline and
 * constexpr, so every translation unit that includes this header shares one object and can read it
 * at compile time.
 */
#pragma once
// Every picture of the default skin: file name in the images folder, size in
// pixels and number of animation frames (1 for a still picture). The skin
// generator draws exactly these files and the tests check them.
#include <array>
#include <string_view>

namespace tavimo {

// One row of the table. Every member is a plain value or a string_view over a literal, so a row
// can sit in a constexpr array and be copied freely.
struct TSkinPicture {
    // File name in the images folder, spelled exactly as it stands, mixed case included. Each view
    // points at a string literal, which lives for the whole program, so the view never dangles.
    std::string_view Name;
    // Expected width in pixels. Pictures that swap on one control share a size: all six
    // play-button pictures are 36 by 36, and each pressed picture matches its idle one. Swapping
    // pictures on press or hover therefore never moves or resizes the control.
    int Width;
    // Expected height in pixels. The slices of one three-slice picture share it: the player
    // strip's caps and centre are 6, 8 and 6 wide at 105 high, and the progress bar's are 3, 4 and
    // 3 at 6. TEffectImage draws every slice at the control's full height, and TExImage draws the
    // centre at the right cap's height.
    int Height;
    // Number of animation frames, 1 for a still picture. Only three rows here have more:
    // Loading.gif with 12, SearchMusic.gif with 8 and TryCnnSkype.gif with 10.
    int Frames;
    // Short note on where the picture shows and in which state, such as idle, pressed, mouse over
    // or selected.
    std::string_view Use;
};

// std::to_array with an explicit element type turns the braced rows into a
// std::array<TSkinPicture, N>, where N is the row count. Adding or removing a row therefore needs
// no size written by hand. Each row is aggregate-initialised in member order: Name, Width, Height,
// Frames, Use. A centre slice's width is only the width of its source file, because the controls
// stretch it across whatever room the caps leave.
inline constexpr auto SkinPictures = std::to_array<TSkinPicture>({
    // Player strip: background slices (TEffectImage), cover, buttons, bars.
    {"player_bg_left.png", 6, 105, 1, "player strip background, left cap"},
    {"player_bg_center.png", 8, 105, 1, "player strip background, stretched centre"},
    {"player_bg_right.png", 6, 105, 1, "player strip background, right cap"},
    {"Player_DefaultCD.png", 80, 80, 1, "cover when a track or list has none"},
    {"PlayerBtn_Stop.png", 36, 36, 1, "play button, idle"},
    {"PlayerBtn_Stop_down.png", 36, 36, 1, "play button, idle, pressed"},
    {"PlayerBtn_Pause.png", 36, 36, 1, "play button, playing"},
    {"PlayerBtn_Pause_Down.png", 36, 36, 1, "play button, playing, pressed"},
    {"PlayerBtn_Play.png", 36, 36, 1, "play button, paused"},
    {"PlayerBtn_Play_Down.png", 36, 36, 1, "play button, paused, pressed"},
    {"PlayerBtn_Pre.png", 28, 28, 1, "previous button"},
    {"PlayerBtn_Pre_down.png", 28, 28, 1, "previous button, pressed"},
    {"PlayerBtn_Next.png", 28, 28, 1, "next button"},
    {"PlayerBtn_Next_down.png", 28, 28, 1, "next button, pressed"},
    {"PlayerBtn_Loop.png", 22, 22, 1, "mode button, sequential"},
    {"PlayerBtn_Loop_Down.png", 22, 22, 1, "mode button, sequential, pressed"},
    {"PlayerBtn_Random.png", 22, 22, 1, "mode button, random"},
    {"PlayerBtn_Random_Down.png", 22, 22, 1, "mode button, random, pressed"},
    {"PlayerBtn_ListLoop.png", 22, 22, 1, "mode button, single-track loop"},
    {"PlayerBtn_ListLoop_down.png", 22, 22, 1, "mode button, single-track loop, pressed"},
    {"PlayerBtn_Design.png", 22, 22, 1, "settings button"},
    {"PlayerBtn_Design_down.png", 22, 22, 1, "settings button, pressed"},
    {"PlayerBtn_Share.png", 22, 22, 1, "share button"},
    {"PlayerBtn_Share_down.png", 22, 22, 1, "share button, pressed"},
    {"PlayerBtn_Knob.png", 13, 13, 1, "progress knob"},
    {"PlayerBtn_VolumKnob.png", 13, 13, 1, "volume knob"},
    {"btn_sound_0.png", 20, 20, 1, "volume button, low"},
    {"btn_sound_1.png", 20, 20, 1, "volume button, muted"},
    {"btn_sound_2.png", 20, 20, 1, "volume button, high"},
    {"progress_bg_left.png", 3, 6, 1, "progress bar background, left cap (TExImage)"},
    {"progress_bg_center.png", 4, 6, 1, "progress bar background, centre"},
    {"progress_bg_right.png", 3, 6, 1, "progress bar background, right cap"},
    {"progress_loaded_left.png", 3, 6, 1, "progress bar loaded part, left cap"},
    {"progress_loaded_center.png", 4, 6, 1, "progress bar loaded part, centre"},
    {"progress_loaded_right.png", 3, 6, 1, "progress bar loaded part, right cap"},
    {"progress_played_left.png", 3, 6, 1, "progress bar played part, left cap"},
    {"progress_played_center.png", 4, 6, 1, "progress bar played part, centre"},
    {"progress_played_right.png", 3, 6, 1, "progress bar played part, right cap"},
    {"volume_bg_left.png", 2, 4, 1, "volume slider background, left cap"},
    {"volume_bg_center.png", 4, 4, 1, "volume slider background, centre"},
    {"volume_bg_right.png", 2, 4, 1, "volume slider background, right cap"},
    {"volume_fill_left.png", 2, 4, 1, "volume slider filled part, left cap"},
    {"volume_fill_center.png", 4, 4, 1, "volume slider filled part, centre"},
    {"volume_fill_right.png", 2, 4, 1, "volume slider filled part, right cap"},
    // Main window: tabs, tab page, list marks, overlay, hint bar, loading.
    {"btn_menu_left_up.png", 100, 32, 1, "first tab, not selected"},
    {"btn_menu_left_over.png", 100, 32, 1, "first tab, mouse over"},
    {"btn_menu_left_down.png", 100, 32, 1, "first tab, selected"},
    {"btn_menu_middle_up.png", 100, 32, 1, "other tabs, not selected"},
    {"btn_menu_middle_over.png", 100, 32, 1, "other tabs, mouse over"},
    {"btn_menu_middle_down.png", 100, 32, 1, "other tabs, selected"},
    {"tab_separator.png", 2, 32, 1, "separator between tabs"},
    {"tabpage_bg_left.png", 4, 75, 1, "tab page background, left cap"},
    {"tabpage_bg_center.png", 8, 75, 1, "tab page background, centre"},
    {"tabpage_bg_right.png", 4, 75, 1, "tab page background, right cap"},
    {"icon_menu_playing.png", 14, 14, 1, "playing mark on a tab"},
    {"status_playing.bmp", 16, 16, 1, "playing mark of a track-list row"},
    {"btn_playbig.png", 122, 122, 1, "big play button of the overlay"},
    {"Loading.gif", 37, 37, 12, "loading animation"},
    {"empty_list.png", 96, 72, 1, "picture of an empty list"},
    {"hintbar_bg_left.png", 4, 39, 1, "hint bar background, left cap"},
    {"hintbar_bg_center.png", 8, 39, 1, "hint bar background, centre"},
    {"hintbar_bg_right.png", 4, 39, 1, "hint bar background, right cap"},
    {"btn_close.png", 16, 16, 1, "close picture of the hint bar and notice strip"},
    {"btn_close_over.png", 16, 16, 1, "close picture, mouse over"},
    {"btn_scanstop.png", 24, 24, 1, "scan button while scanning (pauses)"},
    {"btn_scanstop_dwon.png", 24, 24, 1, "scan button while scanning, pressed"},
    {"btn_scangoon.png", 24, 24, 1, "scan button while paused (resumes)"},
    {"btn_scangoon_dwon.png", 24, 24, 1, "scan button while paused, pressed"},
    {"btn_edit.png", 24, 24, 1, "playlist editing page button"},
    {"btn_edit_down.png", 24, 24, 1, "playlist editing page button, pressed"},
    {"btn_synch.png", 24, 24, 1, "playlist synchronisation button"},
    {"btn_synch_down.png", 24, 24, 1, "playlist synchronisation button, pressed"},
    {"btn_shareplist.png", 24, 24, 1, "playlist share button"},
    {"btn_shareplist_down.png", 24, 24, 1, "playlist share button, pressed"},
    {"btn_change.png", 70, 24, 1, "another random batch"},
    {"btn_change_down.png", 70, 24, 1, "another random batch, pressed"},
    {"btn_searchinfo.png", 44, 22, 1, "scan log button of the hint bar"},
    {"btn_searchinfo_down.png", 44, 22, 1, "scan log button of the hint bar, pressed"},
    {"btn_scan.png", 24, 24, 1, "scan button before a scan"},
    {"btn_scan_down.png", 24, 24, 1, "scan button before a scan, pressed"},
    {"tips_bg.png", 100, 20, 1, "hint popup background, stretched"},
    {"tavimo.png", 64, 64, 1, "program and tray icon"},
    // Tile browser.
    {"btn_fm_play.png", 35, 35, 1, "tile play button"},
    {"btn_fm_share.png", 35, 35, 1, "tile share button"},
    {"Icon_list_playing.png", 14, 14, 1, "playing icon of a tile"},
    {"tile_hover.png", 80, 80, 1, "hover picture over a tile cover"},
    // Login.
    {"login_bg.png", 454, 412, 1, "login window background"},
    {"btn_login.png", 240, 40, 1, "login button"},
    {"btn_login_down.png", 240, 40, 1, "login button, pressed"},
    // Add-songs strip and scan folders.
    {"addsong_bg_left.png", 4, 27, 1, "add-songs strip background, left cap"},
    {"addsong_bg_center.png", 8, 27, 1, "add-songs strip background, centre"},
    {"addsong_bg_right.png", 4, 27, 1, "add-songs strip background, right cap"},
    {"scan_idle.png", 16, 15, 1, "scan status picture at rest"},
    {"SearchMusic.gif", 16, 15, 8, "scan status picture while scanning"},
    {"folder_music.png", 45, 45, 1, "picture of a scan-folder tile"},
    {"option_banner.png", 460, 111, 1, "product banner across the options dialog"},
    // Share dialog.
    {"SkypeOnline.bmp", 16, 16, 1, "online contact"},
    {"SkypeOffline.bmp", 16, 16, 1, "offline contact"},
    {"SkypeOnline_.bmp", 16, 16, 1, "online contact, focused row"},
    {"SkypeOffline_.bmp", 16, 16, 1, "offline contact, focused row"},
    // First-run guide, Skype pages, notice strip.
    {"guide_header_1.png", 460, 130, 1, "guide header, step 1"},
    {"guide_header_2.png", 460, 130, 1, "guide header, step 2"},
    {"guide_header_3.png", 460, 130, 1, "guide header, step 3"},
    {"skype_page_bg.png", 420, 270, 1, "background of the Skype pages"},
    {"skype_prompt.png", 260, 110, 1, "the access prompt shown in Skype"},
    {"TryCnnSkype.gif", 48, 24, 10, "trying to link to Skype"},
    {"SccConSkype.png", 64, 64, 1, "linked to Skype"},
    {"notice_bg_left.png", 4, 39, 1, "notice strip background, left cap"},
    {"notice_bg_center.png", 8, 39, 1, "notice strip background, centre"},
    {"notice_bg_right.png", 4, 39, 1, "notice strip background, right cap"},
    {"icon_warning.png", 20, 20, 1, "warning icon of the notice strip"},
    {"icon_info.png", 20, 20, 1, "information icon"},
    {"warning_bg.png", 454, 96, 1, "header band of the warning dialog"},
    // Updater.
    {"update_banner.png", 460, 96, 1, "banner across the updater's windows"},
});

} // namespace tavimo
