#include "main/board/fonts.hpp"

#include "main/config/config.hpp"
#include "main/fatal.hpp"

#include <fontconfig/fontconfig.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

namespace {

// FreeType's library object, shared by every SDL_ttf font, is not safe for
// faces opened or closed on two threads at once.
std::mutex& face_mutex() {
    static std::mutex mutex;
    return mutex;
}

// The mappings of font files, for the fault handler: it must find the
// range of a faulting address without taking a lock.
struct MappedRange {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> cut_short{false};
};
constexpr int mapped_slots = 256;
std::array<MappedRange, mapped_slots> mapped;
std::mutex mapped_mutex;  // taken to claim or free a slot
std::atomic<bool> told_cut_short{false};
struct sigaction earlier_bus_action {};
// The line on standard error, built before any fault: the handler may
// only write it.
std::string cut_short_line;

// A fault on a mapping of a file cut short: the pages from the faulting one
// to the mapping's end become zeros, so that the read goes on; a fault
// anywhere else is handled as before the board's handler was installed.
void on_bus_error(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (MappedRange& range : mapped) {
        const std::uintptr_t begin = range.begin.load();
        const std::uintptr_t end = range.end.load();
        if (begin == 0 || address < begin || address >= end) continue;
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        const std::uintptr_t from = address & ~(page - 1);
        void* zeros = ::mmap(reinterpret_cast<void*>(from), end - from, PROT_READ,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros == MAP_FAILED) break;
        range.cut_short = true;
        if (!told_cut_short.exchange(true)) {
            // Nothing more can be done in a signal handler when the write fails.
            const ssize_t written =
                ::write(STDERR_FILENO, cut_short_line.data(), cut_short_line.size());
            static_cast<void>(written);
        }
        return;
    }
    if ((earlier_bus_action.sa_flags & SA_SIGINFO) != 0 &&
        earlier_bus_action.sa_sigaction != nullptr) {
        earlier_bus_action.sa_sigaction(signal, info, context);
        return;
    }
    if (earlier_bus_action.sa_handler != SIG_DFL && earlier_bus_action.sa_handler != SIG_IGN &&
        earlier_bus_action.sa_handler != nullptr) {
        earlier_bus_action.sa_handler(signal);
        return;
    }
    // The fault happens again on return, now with the default action.
    ::signal(SIGBUS, SIG_DFL);
}

void install_bus_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Appended, not added to a literal: GCC 12 at -O3 warns falsely on that.
        cut_short_line = stderr_is_journal() ? "<4>" : "";
        cut_short_line.append(
            "A font file in use was cut short in place; its letters come from other fonts until "
            "the board opens the file again\n");
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGBUS, &action, &earlier_bus_action);
    });
}

int claim_slot(const unsigned char* data, std::size_t size) {
    install_bus_handler();
    const std::lock_guard lock(mapped_mutex);
    for (int i = 0; i < mapped_slots; ++i) {
        MappedRange& range = mapped[static_cast<std::size_t>(i)];
        if (range.begin.load() != 0) continue;
        range.cut_short = false;
        range.end = reinterpret_cast<std::uintptr_t>(data) + size;
        range.begin = reinterpret_cast<std::uintptr_t>(data);
        return i;
    }
    return -1;
}

// Maps a font file found by fontconfig; null when it cannot be read.
FontFilePtr read_found_file(const std::string& path, long index, bool fixed_size) {
    std::uintmax_t size = 0;
    const int fd = open_regular_file(path.c_str(), &size);
    if (fd < 0) return nullptr;
    auto file = std::make_shared<FontFile>();
    file->path = path;
    file->face_index = index;
    file->fixed_size = fixed_size;
    const bool mapped_whole = size > 0 && file->map(fd, static_cast<std::size_t>(size));
    ::close(fd);
    if (!mapped_whole) return nullptr;
    return file;
}

// The fonts fontconfig sorts for one family, best first, with the letters
// each has. Lookups and the files read are kept for the process's life.
class Fallbacks {
public:
    static Fallbacks& get() {
        static Fallbacks fallbacks;
        return fallbacks;
    }

    // The first font of the sort for `family` (with `language`, the sort
    // for that language) that has every one of `letters`; with `colour`,
    // only colour fonts count. Null when none has them all.
    FontFilePtr font_for(const std::string& family, const std::string& language,
                         const std::u32string& letters, bool colour) {
        const std::lock_guard lock(mutex_);
        Family& fonts = family_of(family, language);
        std::u32string key = letters;
        key += colour ? U'c' : U't';
        // A file cut short in place is passed over from then on.
        if (const auto found = fonts.found.find(key);
            found != fonts.found.end() && !(found->second && found->second->cut_short())) {
            return found->second;
        }
        FontFilePtr chosen;
        for (Candidate& candidate : fonts.sorted) {
            if (candidate.unusable || (colour && !candidate.colour)) continue;
            const bool has_all = std::all_of(letters.begin(), letters.end(), [&](char32_t c) {
                return FcCharSetHasChar(candidate.letters, c) == FcTrue;
            });
            if (!has_all) continue;
            chosen = file_of(candidate);
            if (chosen && chosen->cut_short()) {
                candidate.unusable = true;
                chosen = nullptr;
            }
            if (chosen) break;
        }
        // A bound on what is kept: names bring ever new words.
        if (fonts.found.size() > 65536) fonts.found.clear();
        fonts.found.insert_or_assign(std::move(key), chosen);
        return chosen;
    }

private:
    struct Candidate {
        std::string path;
        int index = 0;
        bool fixed_size = false;
        bool colour = false;
        FcCharSet* letters = nullptr;  // owned
        bool unusable = false;
        FontFilePtr file;
    };
    struct Family {
        std::vector<Candidate> sorted;
        std::unordered_map<std::u32string, FontFilePtr> found;
    };

    Fallbacks() { ready_ = FcInit() == FcTrue; }
    // At the process's end, after every thread that draws has ended.
    ~Fallbacks() {
        for (auto& [name, family] : families_) {
            for (Candidate& c : family.sorted) FcCharSetDestroy(c.letters);
        }
        if (ready_) FcFini();
    }

    Family& family_of(const std::string& name, const std::string& language) {
        auto [at, added] = families_.try_emplace(name + '\0' + language);
        if (added && ready_) sort_into(name, language, at->second);
        return at->second;
    }

    // As `fc-match -s "<name>:lang=<language>"` (no language: the family
    // alone): among the fonts that have a letter, the first in this order is
    // the one `fc-match -s "<name>:lang=<language>:charset=<letter>"` puts
    // first.
    static void sort_into(const std::string& name, const std::string& language, Family& family) {
        FcPattern* pattern = FcPatternCreate();
        if (pattern == nullptr) return;
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
        if (!language.empty()) {
            FcPatternAddString(pattern, FC_LANG,
                               reinterpret_cast<const FcChar8*>(language.c_str()));
        }
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultMatch;
        FcFontSet* sorted = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
        FcPatternDestroy(pattern);
        if (sorted == nullptr) return;
        for (int i = 0; i < sorted->nfont; ++i) {
            FcPattern* font = sorted->fonts[i];
            FcChar8* file = nullptr;
            FcCharSet* letters = nullptr;
            if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch ||
                FcPatternGetCharSet(font, FC_CHARSET, 0, &letters) != FcResultMatch) {
                continue;
            }
            int index = 0;
            FcPatternGetInteger(font, FC_INDEX, 0, &index);
            // Colour emoji fonts are bitmaps of fixed sizes, though
            // fontconfig may call them scalable.
            FcBool scalable = FcTrue;
            FcPatternGetBool(font, FC_SCALABLE, 0, &scalable);
            FcBool colour = FcFalse;
            FcPatternGetBool(font, FC_COLOR, 0, &colour);
            Candidate c;
            c.path = reinterpret_cast<const char*>(file);
            c.index = index;
            c.fixed_size = scalable == FcFalse || colour == FcTrue;
            c.colour = colour == FcTrue;
            c.letters = FcCharSetCopy(letters);
            family.sorted.push_back(std::move(c));
        }
        FcFontSetDestroy(sorted);
    }

    FontFilePtr file_of(Candidate& candidate) {
        if (candidate.file) return candidate.file;
        // One file read once, whichever family found it.
        const std::string key = candidate.path + '\n' + std::to_string(candidate.index);
        if (const auto read = files_.find(key); read != files_.end()) {
            candidate.file = read->second;
            return candidate.file;
        }
        candidate.file = read_found_file(candidate.path, candidate.index, candidate.fixed_size);
        if (!candidate.file) {
            candidate.unusable = true;
            return nullptr;
        }
        files_.emplace(key, candidate.file);
        return candidate.file;
    }

    std::mutex mutex_;
    bool ready_ = false;
    std::map<std::string, Family> families_;
    std::map<std::string, FontFilePtr> files_;
};

}  // namespace

FontFile::~FontFile() {
    // The spares read from these bytes: closed before the bytes go.
    spares_.clear();
    if (data_ == nullptr || !bytes_.empty()) return;
    if (slot_ >= 0) {
        const std::lock_guard lock(mapped_mutex);
        mapped[static_cast<std::size_t>(slot_)].begin = 0;
        mapped[static_cast<std::size_t>(slot_)].end = 0;
    }
    ::munmap(const_cast<unsigned char*>(data_), size_);
}

bool FontFile::map(int fd, std::size_t size) {
    if (size == 0) return true;
    if (size <= read_whole_limit) {
        // Read whole: such a file costs little memory, and stays whole
        // whatever happens to the file.
        bytes_.resize(size);
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = ::read(fd, bytes_.data() + got, size - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        bytes_.resize(got);
        data_ = bytes_.data();
        size_ = got;
        return true;
    }
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (at == MAP_FAILED) return false;
    // Glyphs are read here and there: no read-ahead around each.
    ::madvise(at, size, MADV_RANDOM);
    data_ = static_cast<const unsigned char*>(at);
    size_ = size;
    slot_ = claim_slot(data_, size_);
    if (slot_ < 0) {
        // Without a slot a fault could not be met: the file stays unmapped.
        ::munmap(at, size);
        data_ = nullptr;
        size_ = 0;
        errno = EMFILE;
        return false;
    }
    return true;
}

void FontFile::keep_spares(std::vector<Spare> spares) const {
    // A bound on what is kept, should several sets of the file end at once.
    constexpr std::size_t most = 64;
    std::vector<Spare> dropped;
    const std::lock_guard lock(spare_mutex_);
    for (Spare& spare : spares) {
        if (spare.font) spares_.push_back(std::move(spare));
    }
    if (spares_.size() > most) {
        const auto excess = static_cast<std::ptrdiff_t>(spares_.size() - most);
        dropped.assign(std::make_move_iterator(spares_.begin()),
                       std::make_move_iterator(spares_.begin() + excess));
        spares_.erase(spares_.begin(), spares_.begin() + excess);
    }
}

std::vector<FontFile::Spare> FontFile::take_spares(int size) const {
    std::vector<Spare> taken;
    std::vector<Spare> dropped;
    {
        const std::lock_guard lock(spare_mutex_);
        for (Spare& spare : spares_) {
            (spare.size == size ? taken : dropped).push_back(std::move(spare));
        }
        spares_.clear();
    }
    return taken;
}

void FontFile::release_pages() const {
    if (!is_mapped()) return;
    ::madvise(const_cast<unsigned char*>(data_), size_, MADV_DONTNEED);
}

bool FontFile::cut_short() const {
    return slot_ >= 0 && mapped[static_cast<std::size_t>(slot_)].cut_short.load();
}

FontFilePtr font_file_at(const std::string& path) { return read_found_file(path, 0, false); }

void FontDeleter::operator()(TTF_Font* font) const {
    const std::lock_guard lock(face_mutex());
    TTF_CloseFont(font);
}

FontPtr open_font_from(const FontFile& file, int size) {
    const std::lock_guard lock(face_mutex());
    SDL_RWops* source = SDL_RWFromConstMem(file.data(), static_cast<int>(file.size()));
    if (source == nullptr) return nullptr;
    // SDL_ttf closes the source, also when it fails.
    FontPtr font(TTF_OpenFontIndexRW(source, 1, size, file.face_index));
    // FreeType has copied the tables it reads at the start (the character
    // map, the glyph index of a CFF font): the pages it read are not needed.
    file.release_pages();
    return font;
}

std::variant<OpenedFont, std::string> open_config_font(const Config& config, std::string_view key,
                                                       const std::string& path,
                                                       std::uint16_t size) {
    const auto problem = [&config, key](const std::string& why) {
        // SDL_ttf's text may name the file, which is text of config.toml.
        return without_config_values(
            "Could not open the font named by " + std::string(key) + ": " + why, config);
    };
    SDL_ClearError();
    std::uintmax_t file_size = 0;
    const int fd = open_regular_file(path.c_str(), &file_size);
    if (fd == not_a_regular_file) return problem("it is not a regular file");
    if (fd < 0) {
        // SDL_ttf says in its own words why the file cannot be opened.
        FontPtr font;
        {
            const std::lock_guard lock(face_mutex());
            font.reset(TTF_OpenFont(path.c_str(), size));
        }
        if (!font) return problem(SDL_GetError());
        return OpenedFont{nullptr, std::move(font)};
    }
    if (file_size > static_cast<std::uintmax_t>(INT32_MAX)) {
        ::close(fd);
        return problem("the file is too large");
    }
    if (file_size == 0) {
        ::close(fd);
        return problem("the file is empty");
    }
    auto file = std::make_shared<FontFile>();
    file->path = path;
    const bool mapped_whole = file->map(fd, static_cast<std::size_t>(file_size));
    const std::string why = std::strerror(errno);
    ::close(fd);
    if (!mapped_whole) return problem(why);
    SDL_ClearError();
    FontPtr font = open_font_from(*file, size);
    if (!font) return problem(SDL_GetError());
    // The instance the board's layout thread takes, opened while the file
    // is known to be whole.
    std::vector<FontFile::Spare> spare(1);
    spare[0].size = size;
    spare[0].font = open_font_from(*file, size);
    file->keep_spares(std::move(spare));
    return OpenedFont{std::move(file), std::move(font)};
}

OpenedFont open_font(const Config& config, std::string_view key, const std::string& path,
                     std::uint16_t size) {
    auto opened = open_config_font(config, key, path, size);
    if (auto* message = std::get_if<std::string>(&opened)) fatal(*message);
    return std::move(std::get<OpenedFont>(opened));
}

FontSet::FontSet(TTF_Font* row, FontFilePtr file, int size, std::string key)
    : row_(row),
      file_(std::move(file)),
      size_(size),
      fallbacks_(file_ != nullptr),
      key_(std::move(key)) {
    row_face_.font = row_;
    if (file_ && row_ != nullptr) {
        const char* family = TTF_FontFaceFamilyName(row_);
        family_ = family != nullptr ? family : "";
    }
}

FontSet::FontSet(FontFilePtr file, int size, std::string key, bool fallbacks)
    : file_(std::move(file)), size_(size), fallbacks_(fallbacks), key_(std::move(key)) {
    // The fonts an earlier set of the same file and size left, else opened
    // now.
    if (file_) {
        for (FontFile::Spare& spare : file_->take_spares(size_)) {
            if (!spare.file) {
                if (!owned_row_) owned_row_ = std::move(spare.font);
            } else if (fallbacks_ && spare.file != file_) {
                Opened opened;
                opened.file = spare.file;
                opened.font = std::move(spare.font);
                opened.face.font = opened.font.get();
                opened.face.fixed_size = spare.file->fixed_size;
                const FontFile* key_file = opened.file.get();
                opened_.try_emplace(key_file, std::move(opened));
            }
        }
        if (!owned_row_) owned_row_ = open_font_from(*file_, size_);
    }
    if (!owned_row_) fatal_sdl("Could not open the font named by " + key_ + " again");
    row_ = owned_row_.get();
    row_face_.font = row_;
    const char* family = TTF_FontFaceFamilyName(row_);
    family_ = family != nullptr ? family : "";
}

FontSet::~FontSet() {
    // A set with fonts of its own leaves them to the next set of its file.
    if (!owned_row_ || !file_) return;
    std::vector<FontFile::Spare> spares;
    spares.push_back({nullptr, size_, std::move(owned_row_)});
    for (auto& [key, opened] : opened_) {
        if (opened.font) spares.push_back({opened.file, size_, std::move(opened.font)});
    }
    file_->keep_spares(std::move(spares));
}

bool FontSet::row_has(char32_t letter) {
    // A row font whose file was cut short draws blanks for the letters on
    // the lost part: with fallbacks, every letter comes from them instead.
    if (fallbacks_ && file_ && file_->cut_short()) return false;
    return TTF_GlyphIsProvided32(row_, letter) != 0 && !broken_.contains(letter);
}

bool FontSet::cut_short() const {
    if (file_ && file_->cut_short()) return true;
    return std::any_of(opened_.begin(), opened_.end(),
                       [](const auto& opened) { return opened.second.file->cut_short(); });
}

bool FontSet::has(const Face& face, char32_t letter) {
    if (&face == &row_face_) return row_has(letter);
    return TTF_GlyphIsProvided32(face.font, letter) != 0;
}

const FontSet::Face* FontSet::face_of(const FontFilePtr& file) {
    if (!file || file.get() == file_.get()) return nullptr;
    auto at = opened_.find(file.get());
    if (at == opened_.end()) {
        Opened opened;
        opened.file = file;
        opened.font = open_font_from(*file, size_);
        opened.face.font = opened.font.get();
        opened.face.fixed_size = file->fixed_size;
        at = opened_.emplace(file.get(), std::move(opened)).first;
    }
    if (at->second.face.font == nullptr || file->cut_short()) return nullptr;
    return &at->second.face;
}

const FontSet::Face* FontSet::fallback_for(const std::u32string& letters,
                                           const std::string& language, bool colour) {
    if (!fallbacks_ || letters.empty()) return nullptr;
    // fontconfig's letters are those of the file; SDL_ttf's face is asked too.
    const auto draws_all = [&](const Face* face) {
        return face != nullptr && std::all_of(letters.begin(), letters.end(), [&](char32_t c) {
                   return TTF_GlyphIsProvided32(face->font, c) != 0;
               });
    };
    FontFilePtr file = Fallbacks::get().font_for(family_, "", letters, colour);
    const Face* face = face_of(file);
    if (!draws_all(face) && !language.empty() && !colour) {
        file = Fallbacks::get().font_for(family_, language, letters, false);
        face = face_of(file);
    }
    if (!draws_all(face)) return nullptr;
    if (file->is_mapped()) read_.insert(file.get());
    return face;
}

void FontSet::release_pages() {
    if (file_ && file_->is_mapped()) file_->release_pages();
    for (const FontFile* file : read_) file->release_pages();
    read_.clear();
}

void FontSet::mark_broken(char32_t letter, const std::string& why) {
    broken_.insert(letter);
    if (broken_why_.empty()) broken_why_ = why;
}

bool FontSet::first_time(const std::string& line) {
    // One record for all threads' font sets. A bound on what is kept: a
    // board that sees very many lists may write an old line again.
    static std::mutex mutex;
    static std::set<std::string> written;
    const std::lock_guard lock(mutex);
    if (written.size() > 4096) written.clear();
    return written.insert(line).second;
}
