/*
 * Decodes the 128-byte ID3v1 tag at a file's end into the TID3v1 fields. ReadFromFile reads the
 * last 128 bytes from disk and passes them to ReadFromTail. ReadFromTail checks the "TAG" mark,
 * chooses between ID3v1 and ID3v1.1, and cuts out each text with Field. Both start from Reset, so
 * a throw or a tail without the mark leaves the defaults in place. Genre names come from a fixed
 * 148-entry table, indexed by the tag's last byte.
 */
#include "library/uID3v1.h"

#include <fstream>
#include <stdexcept>

namespace tavimo {

namespace {

// The ID3v1 genres with the Winamp extensions, indices 0 to 147.
const char* const Genres[148] = {
    "Blues",
    "Classic Rock",
    "Country",
    "Dance",
    "Disco",
    "Funk",
    "Grunge",
    "Hip-Hop",
    "Jazz",
    "Metal",
    "New Age",
    "Oldies",
    "Other",
    "Pop",
    "R&B",
    "Rap",
    "Reggae",
    "Rock",
    "Techno",
    "Industrial",
    "Alternative",
    "Ska",
    "Death Metal",
    "Pranks",
    "Soundtrack",
    "Euro-Techno",
    "Ambient",
    "Trip-Hop",
    "Vocal",
    "Jazz+Funk",
    "Fusion",
    "Trance",
    "Classical",
    "Instrumental",
    "Acid",
    "House",
    "Game",
    "Sound Clip",
    "Gospel",
    "Noise",
    "AlternRock",
    "Bass",
    "Soul",
    "Punk",
    "Space",
    "Meditative",
    "Instrumental Pop",
    "Instrumental Rock",
    "Ethnic",
    "Gothic",
    "Darkwave",
    "Techno-Industrial",
    "Electronic",
    "Pop-Folk",
    "Eurodance",
    "Dream",
    "Southern Rock",
    "Comedy",
    "Cult",
    "Gangsta",
    "Top 40",
    "Christian Rap",
    "Pop/Funk",
    "Jungle",
    "Native American",
    "Cabaret",
    "New Wave",
    "Psychadelic",
    "Rave",
    "Showtunes",
    "Trailer",
    "Lo-Fi",
    "Tribal",
    "Acid Punk",
    "Acid Jazz",
    "Polka",
    "Retro",
    "Musical",
    "Rock & Roll",
    "Hard Rock",
    "Folk",
    "Folk-Rock",
    "National Folk",
    "Swing",
    "Fast Fusion",
    "Bebob",
    "Latin",
    "Revival",
    "Celtic",
    "Bluegrass",
    "Avantgarde",
    "Gothic Rock",
    "Progressive Rock",
    "Psychedelic Rock",
    "Symphonic Rock",
    "Slow Rock",
    "Big Band",
    "Chorus",
    "Easy Listening",
    "Acoustic",
    "Humour",
    "Speech",
    "Chanson",
    "Opera",
    "Chamber Music",
    "Sonata",
    "Symphony",
    "Booty Bass",
    "Primus",
    "Porn Groove",
    "Satire",
    "Slow Jam",
    "Club",
    "Tango",
    "Samba",
    "Folklore",
    "Ballad",
    "Power Ballad",
    "Rhythmic Soul",
    "Freestyle",
    "Duet",
    "Punk Rock",
    "Drum Solo",
    "A capella",
    "Euro-House",
    "Dance Hall",
    "Goa",
    "Drum & Bass",
    "Club-House",
    "Hardcore",
    "Terror",
    "Indie",
    "BritPop",
    "Negerpunk",
    "Polsk Punk",
    "Beat",
    "Christian Gangsta Rap",
    "Heavy Metal",
    "Black Metal",
    "Crossover",
    "Contemporary Christian",
    "Christian Rock",
    "Merengue",
    "Salsa",
    "Trash Metal",
    "Anime",
    "JPop",
    "Synthpop",
};

// Bytes [from, from + count) with trailing spaces and control characters
// removed. The field ends at its first NUL: what follows is padding or left
// over from an earlier, longer text.
std::string Field(const std::string& tag, std::size_t from, std::size_t count) {
    // Example: 30 title bytes "Song\0ab…" keep "Song", and "Song" followed by spaces up to the
    // field's end also gives "Song". Only the end is trimmed, so leading spaces stay.
    std::string text = tag.substr(from, count);
    const auto nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.pop_back();
    return text;
}

} // namespace

// GenreID 255 lies outside the table, so a reset reader's Genre() is empty.
void TID3v1::Reset() {
    Exists = false;
    VersionID = 1;
    Title.clear();
    Artist.clear();
    Album.clear();
    Year.clear();
    Comment.clear();
    Track = 0;
    GenreID = 255;
}

bool TID3v1::ReadFromFile(const std::string& path) {
    // Resetting first means a throw below leaves the reader in its default state.
    Reset();
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 128) throw std::runtime_error("too short for a tag: " + path);
    // Seeking to size - 128 puts exactly the tag's bytes in tail. ReadFromTail resets again, which
    // changes nothing here.
    in.seekg(size - 128);
    std::string tail(128, '\0');
    if (!in.read(tail.data(), 128)) throw std::runtime_error("cannot read " + path);
    return ReadFromTail(tail);
}

bool TID3v1::ReadFromTail(const std::string& tail) {
    Reset();
    if (tail.size() < 128) throw std::runtime_error("too short for a tag");
    // Only the last 128 bytes count, so a caller may pass a longer tail.
    const std::string tag = tail.substr(tail.size() - 128);
    if (tag.compare(0, 3, "TAG") != 0) return false;
    Exists = true;
    const char b125 = tag[125];
    const char b126 = tag[126];
    // ID3v1.1 keeps the track in byte 126 after a zero (or space) byte 125. Example: byte 125 = 0
    // and byte 126 = 7 give version 2, track 7 and a 28-byte comment. Byte 125 = 'x' gives version
    // 1, a 30-byte comment over bytes 97 to 126, and track 0.
    VersionID = ((b125 == 0 && b126 != 0) || (b125 == ' ' && b126 != ' ')) ? 2 : 1;
    Title = Field(tag, 3, 30);
    Artist = Field(tag, 33, 30);
    Album = Field(tag, 63, 30);
    Year = Field(tag, 93, 4);
    Comment = Field(tag, 97, VersionID == 2 ? 28 : 30);
    Track = VersionID == 2 ? static_cast<unsigned char>(b126) : 0;
    // The genre byte is kept as read, so values 148 to 255 stay in GenreID and only Genre() turns
    // them into an empty name.
    GenreID = static_cast<unsigned char>(tag[127]);
    return true;
}

std::string TID3v1::Genre() const { return GenreName(GenreID); }

std::string TID3v1::GenreName(unsigned index) { return index < 148 ? Genres[index] : std::string(); }

} // namespace tavimo
