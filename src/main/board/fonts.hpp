#pragma once

#include "main/sdl_handles.hpp"

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct Config;

// A font file in memory once: every size and every thread's instance of
// it is opened from these bytes, so a glyph that SDL_ttf has not cached yet
// costs no read of the file. A file up to read_whole_limit is read whole;
// a larger one (a font of many scripts, colour emoji) is mapped read-only,
// so that only the pages of the glyphs in use are resident, as clean pages
// the system can drop. A package upgrade renames a new file over the old
// one, which leaves the mapping whole. A mapped file cut short in place
// would fault the pages past its new end: those read as zeros instead
// (it cannot be opened again, and a FontSet draws its letters from other
// fonts from then on), and one line on standard error says so.
class FontFile;
using FontFilePtr = std::shared_ptr<const FontFile>;

class FontFile {
public:
    // A font opened from this file, or from a fallback file (`file` set)
    // at the same size, that no thread uses now.
    struct Spare {
        FontFilePtr file;  // null: this file
        int size = 0;
        FontPtr font;
    };

    FontFile() = default;
    FontFile(const FontFile&) = delete;
    FontFile& operator=(const FontFile&) = delete;
    ~FontFile();

    std::string path;
    long face_index = 0;      // the face in a collection (.ttc)
    bool fixed_size = false;  // a bitmap font of fixed sizes

    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }
    // Whether the file was cut short while mapped.
    bool cut_short() const;
    // Whether it is mapped rather than read whole.
    bool is_mapped() const { return data_ != nullptr && bytes_.empty(); }
    // Lets go of the mapped pages this process has read: FreeType and
    // HarfBuzz keep copies of what they read through SDL_ttf's stream, and
    // a page read again comes back from the system's cache. A page of a
    // file cut short stays zeros.
    void release_pages() const;

    // Reads or maps `size` bytes of `fd`; false with errno set when it
    // cannot.
    bool map(int fd, std::size_t size);

    static constexpr std::size_t read_whole_limit = std::size_t{1} << 20;

    // Keeps fonts for the next FontSet of this file to take, so that a new
    // layout thread does not open the file again: a file cut short in place
    // could not be. Closed with the file, or when taken at another size.
    void keep_spares(std::vector<Spare> spares) const;
    // The spares at `size`; those at other sizes are closed.
    std::vector<Spare> take_spares(int size) const;

private:
    mutable std::mutex spare_mutex_;
    mutable std::vector<Spare> spares_;
    std::vector<unsigned char> bytes_;  // a file read whole
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    int slot_ = -1;  // its place among the mappings a fault is checked against
};

// Reads or maps a font file: only a regular file. Null when it cannot be
// read.
FontFilePtr font_file_at(const std::string& path);

// Opens `file` at `size` points. Null, with SDL's error set, on failure.
FontPtr open_font_from(const FontFile& file, int size);

// A font file named by the configuration, read or mapped and opened at `size`;
// only a regular file is read, so that a FIFO or a device cannot block
// start-up. `file` is null when SDL_ttf opened the path itself.
struct OpenedFont {
    FontFilePtr file;
    FontPtr font;
};

// The font named by `key`, or why it cannot be opened: "Could not open the
// font named by <key>: ...", never the path. Start-up ends on the message,
// a reload reports it and goes on, --check prints it.
std::variant<OpenedFont, std::string> open_config_font(const Config& config, std::string_view key,
                                                       const std::string& path, std::uint16_t size);

// open_config_font, with a failure fatal.
OpenedFont open_font(const Config& config, std::string_view key, const std::string& path,
                     std::uint16_t size);

// One thread's fonts for the rows: the configured font and, for letters it
// lacks, the font that fontconfig sorts first for the configured font's
// family (or for the letters' language) among those that have them all,
// opened at the same size from memory and kept. Not thread-safe: each
// thread has its own.
class FontSet {
public:
    struct Face {
        TTF_Font* font = nullptr;
        // A bitmap font of fixed sizes (colour emoji): its runs are scaled
        // to the row font's line height.
        bool fixed_size = false;
    };

    // Borrows `row`. With `file` null, no fallback is looked for: every
    // letter is drawn from `row`.
    FontSet(TTF_Font* row, FontFilePtr file, int size, std::string key);
    // Has its own instance of `file`: one an earlier set of the file left
    // (with the fallbacks it had opened), else opened now. With
    // `fallbacks` false, every letter is drawn from it. At its end it
    // leaves its fonts to the next set of the file.
    FontSet(FontFilePtr file, int size, std::string key, bool fallbacks = true);

    FontSet(const FontSet&) = delete;
    FontSet& operator=(const FontSet&) = delete;
    ~FontSet();

    TTF_Font* row() const { return row_; }
    const Face& row_face() const { return row_face_; }
    const std::string& key() const { return key_; }
    const FontFilePtr& file() const { return file_; }
    int size() const { return size_; }
    // Whether a letter the row font lacks is looked for in other fonts.
    bool fallbacks() const { return fallbacks_; }

    // Whether the row font draws `letter`: it has the glyph and has not
    // failed to render it.
    bool row_has(char32_t letter);
    // Whether a file of its fonts was found cut short in place. From then
    // on its letters come from other fonts.
    bool cut_short() const;
    // Whether `face`, one of this set's, draws `letter`.
    bool has(const Face& face, char32_t letter);
    // A fallback that has every one of `letters`: the first font of the row
    // font's family sort that has them all, else the first of the sort for
    // `language` (a fontconfig language such as "ta"; none when empty).
    // With `colour`, only a colour font of the family sort. Null when no
    // installed font has them all.
    const Face* fallback_for(const std::u32string& letters, const std::string& language,
                             bool colour = false);
    // A letter the row font has but failed to render, with SDL_ttf's words:
    // from now on it comes from a fallback.
    void mark_broken(char32_t letter, const std::string& why);
    // The letters the row font failed to render so far, and the first
    // failure's words.
    const std::set<char32_t>& broken() const { return broken_; }
    const std::string& broken_why() const { return broken_why_; }

    // Lets go of the mapped pages its fonts read since the last call: a
    // laid-out line holds its own pixels, so at rest the mapped fonts need
    // no resident pages.
    void release_pages();

    // Whether `line` is written on standard error for the first time (in
    // any thread), so that the same line is not written again for the same
    // list.
    static bool first_time(const std::string& line);

private:
    TTF_Font* row_ = nullptr;
    FontPtr owned_row_;
    FontFilePtr file_;
    int size_ = 0;
    bool fallbacks_ = false;
    std::string key_;
    std::string family_;
    Face row_face_;
    std::set<char32_t> broken_;
    std::string broken_why_;
    struct Opened {
        FontFilePtr file;
        FontPtr font;
        Face face;
    };
    std::map<const FontFile*, Opened> opened_;
    std::set<const FontFile*> read_;  // mapped fallbacks used since release_pages

    const Face* face_of(const FontFilePtr& file);
};
