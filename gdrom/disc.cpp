/*
 * Resolves sectors to tracks, cuts user data out of raw sectors, builds the drive's table of
 * contents and picks an image loader by file extension. Lookups go through a span index that
 * stores positions in the track table, so finish_tracks sorts the table before it indexes it.
 * read_user_data asks track_at for the holding track, whose sector size decides where the user
 * bytes lie in what the virtual read_sector delivers. build_toc relies on both the sorted order
 * and the disc type.
 */
#include "gdrom/disc.hpp"

#include <algorithm>
#include <cstring>
#include <set>

#include "gdrom/chd_disc.hpp"
#include "gdrom/sheet_disc.hpp"
#include "gdrom/text.hpp"

namespace vorda::gdrom {

namespace {

// The table of contents has words for 99 tracks; later tracks are not listed.
constexpr size_t kTocTracks = 99;

void put_word(uint8_t* out, size_t word, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[word * 4 + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t control_of(const TrackRecord& t) { return t.is_data ? 0x41u : 0x01u; }

uint32_t track_end(const TrackRecord& t) { return t.start + t.frames; }

}  // namespace

// Sweeps over the start and end edges of the records in LBA order and keeps the set of records
// open at each point; the lowest position in the set owns the span. With record 0 at [0,100) and
// record 1 at [50,150), the edges 0, 50, 100 and 150 give the spans [0,100) for record 0, merged
// from two pieces, and [100,150) for record 1.
void TrackIndex::build(const std::vector<TrackRecord>& table) {
  struct Edge {
    uint64_t at;
    bool starts;
    size_t record;
  };
  std::vector<Edge> edges;
  for (size_t i = 0; i < table.size(); ++i) {
    const TrackRecord& t = table[i];
    // An empty record would put both its edges at one LBA, where the sort may place the end first
    // and leave the record open for good.
    if (t.frames == 0) continue;
    edges.push_back({t.start, true, i});
    edges.push_back({uint64_t{t.start} + t.frames, false, i});
  }
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.at < b.at; });
  spans_.clear();
  std::set<size_t> open;  // records whose range holds the LBAs from the current edge on
  for (size_t e = 0; e < edges.size();) {
    const uint64_t at = edges[e].at;
    for (; e < edges.size() && edges[e].at == at; ++e) {
      if (edges[e].starts) {
        open.insert(edges[e].record);
      } else {
        open.erase(edges[e].record);
      }
    }
    if (open.empty()) continue;
    const size_t owner = *open.begin();
    const uint64_t end = edges[e].at;  // an open range ends at a later edge
    if (!spans_.empty() && spans_.back().record == owner && spans_.back().end == at) {
      spans_.back().end = end;
    } else {
      spans_.push_back({at, end, owner});
    }
  }
}

ptrdiff_t TrackIndex::find(uint32_t lba) const {
  auto it = std::upper_bound(spans_.begin(), spans_.end(), lba,
                             [](uint32_t v, const Span& s) { return v < s.first; });
  // The candidate is the last span that starts at or before lba; lba may still lie in the gap
  // behind it.
  if (it == spans_.begin() || lba >= (--it)->end) return -1;
  return static_cast<ptrdiff_t>(it->record);
}

void Disc::index_tracks() {
  index_.build(tracks);
  indexed_ = tracks.data();
  indexed_size_ = tracks.size();
}

const TrackRecord* Disc::track_at(uint32_t lba) const {
  // The index is used only while the table has the address and length it had when indexed. Code
  // that edits a record in place must call index_tracks again, because neither value changes then.
  if (indexed_ == tracks.data() && indexed_size_ == tracks.size()) {
    const ptrdiff_t i = index_.find(lba);
    return i < 0 ? nullptr : &tracks[static_cast<size_t>(i)];
  }
  for (const TrackRecord& t : tracks) {
    // Subtracting after the first test cannot wrap, whereas start + frames could.
    if (t.start <= lba && lba - t.start < t.frames) return &t;
  }
  return nullptr;
}

const TrackRecord* Disc::boot_track() const {
  const TrackRecord* first_data = nullptr;
  for (const TrackRecord& t : tracks) {
    if (!t.is_data) continue;
    if (t.start >= kHighDensityStart) return &t;
    if (!first_data) first_data = &t;
  }
  return first_data;
}

uint32_t Disc::end_lba() const { return tracks.empty() ? 0 : track_end(tracks.back()); }

void Disc::finish_tracks() {
  std::sort(tracks.begin(), tracks.end(), [](const TrackRecord& a, const TrackRecord& b) {
    return static_cast<uint32_t>(a.number) < static_cast<uint32_t>(b.number);
  });
  const bool gdrom = std::any_of(tracks.begin(), tracks.end(),
                                 [](const TrackRecord& t) { return t.start >= kHighDensityStart; });
  type = gdrom ? kDiscTypeGdrom : kDiscTypeCd;
  index_tracks();
}

bool Disc::read_user_data(uint32_t lba, uint8_t* out) {
  const TrackRecord* t = track_at(lba);
  if (!t) return false;
  size_t offset;
  // A 2,352-byte sector has 12 sync and 4 header bytes before the user data; a 2,336-byte one has
  // an 8-byte subheader.
  switch (t->sector_size) {
    case 2048: offset = 0; break;
    case 2336: offset = 8; break;
    case 2352: offset = 16; break;
    default: return false;
  }
  uint8_t raw[kRawSectorBytes];
  if (!read_sector(lba, raw)) return false;
  std::memcpy(out, raw + offset, kUserBytes);
  return true;
}

void Disc::build_toc(uint32_t area, uint8_t* out) const {
  std::memset(out, 0xFF, kTocBytes);
  const size_t n = std::min(tracks.size(), kTocTracks);
  if (n == 0) return;
  // Positions are 1-based places in the sorted table.
  size_t first, last, leadout;
  if (area == 1) {
    if (type != kDiscTypeGdrom || n < 3) return;
    first = 3;
    last = n;
    leadout = n;
  } else if (type == kDiscTypeGdrom) {
    if (n < 2) return;
    first = 1;
    last = 2;
    leadout = 2;
  } else {
    first = 1;
    last = n;
    leadout = n;
  }
  for (size_t pos = first; pos <= last; ++pos) {
    const TrackRecord& t = tracks[pos - 1];
    // A data track at LBA 45,000 has FAD 45,150, or 0xB05E, which gives the word 0x4100B05E.
    put_word(out, pos - 1, (control_of(t) << 24) | ((t.start + kFadOffset) & 0xFFFFFF));
  }
  put_word(out, 99, (control_of(tracks[first - 1]) << 24) | (static_cast<uint32_t>(first) << 16));
  put_word(out, 100, (control_of(tracks[last - 1]) << 24) | ((static_cast<uint32_t>(last) & 0xFF) << 16));
  put_word(out, 101, 0x41000000u | ((track_end(tracks[leadout - 1]) + kFadOffset) & 0xFFFFFF));
}

std::unique_ptr<Disc> open_disc(const std::filesystem::path& path, std::string& error) {
  const std::u8string ext8 = path.extension().u8string();
  std::string ext(ext8.begin(), ext8.end());
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ext == ".gdi") return open_sheet_disc(path, SheetKind::kGdi, error);
  if (ext == ".cue") return open_sheet_disc(path, SheetKind::kCue, error);
  if (ext == ".chd") {
#ifdef VORDA_HAVE_CHD_DISC
    return open_chd_disc(path, error);
#else
    error = "CHD images are not supported by this build";
    return nullptr;
#endif
  }
  error = "unsupported disc image type: " + printable(ext);
  return nullptr;
}

}  // namespace vorda::gdrom
