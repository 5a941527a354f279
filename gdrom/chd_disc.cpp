#include "gdrom/chd_disc.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "chd/chd.hpp"
#include "gdrom/text.hpp"

namespace vorda::gdrom {

// A track with the CHD frame that holds its first sector.
struct ChdTrack : TrackRecord {
  uint32_t chd_frame;
};

namespace {

constexpr uint32_t kChdFrameBytes = 2448;  // 2,352-byte sector, then 96 bytes of subcode
constexpr uint32_t kMetaBuffer = 512;
// A CD's addresses end at 99:59:74 (450,000 frames) and a GD-ROM's high-density area near LBA 549,150;
// a CHD adds at most 3 padding frames per track. Twice that leaves room for overburned discs.
constexpr uint32_t kMaxDiscFrames = 1u << 20;

struct ChdTrackMeta {
  uint32_t track = 0;
  std::string type, pgtype;
  uint32_t frames = 0, pad = 0, pregap = 0, postgap = 0;
};

// An unsigned decimal number with trailing characters ignored; empty when the text does not start with a
// digit or the number needs more than 32 bits.
std::optional<uint32_t> parse_number(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && text[i] == '+') ++i;  // a sign as the usual conversion takes it; '-' is refused
  if (i == text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
  uint64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + uint64_t(text[i] - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return uint32_t(v);
}

// Splits one metadata text into KEY:VALUE tokens; false with `error` set on a bad number.
bool parse_track_meta(std::string_view text, ChdTrackMeta& meta, std::string& error) {
  size_t pos = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (pos < text.size()) {
    while (pos < text.size() && space(text[pos])) ++pos;
    const size_t end = std::find_if(text.begin() + std::ptrdiff_t(pos), text.end(), space) - text.begin();
    const std::string_view token = text.substr(pos, end - pos);
    pos = end;
    const size_t colon = token.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = token.substr(0, colon), value = token.substr(colon + 1);
    uint32_t* number = key == "TRACK"     ? &meta.track
                       : key == "FRAMES"  ? &meta.frames
                       : key == "PAD"     ? &meta.pad
                       : key == "PREGAP"  ? &meta.pregap
                       : key == "POSTGAP" ? &meta.postgap
                                          : nullptr;
    if (number) {
      const std::optional<uint32_t> v = parse_number(value);
      if (!v) {
        error = "CHD track metadata has a bad " + std::string(key) + " value: " + printable(value);
        return false;
      }
      *number = *v;
    } else if (key == "TYPE") {
      meta.type = value;
    } else if (key == "PGTYPE") {
      meta.pgtype = value;
    }
  }
  return true;
}

uint32_t sector_size_of(const std::string& type) {
  if (type == "AUDIO") return 2352;
  if (type.size() < 3) return 2048;
  if (type.find("RAW") != std::string::npos) return 2352;
  if (type.size() == 3) return 2048;
  if (type.find("2352") != std::string::npos) return 2352;
  if (type.find("2336") != std::string::npos) return 2336;
  return 2048;
}

class ChdDisc final : public Disc {
 public:
  ~ChdDisc() override {
    if (chd) chd::chd_close(chd);
  }

  bool open(const std::filesystem::path& image, std::string& error);
  bool load_tracks(std::string& error);
  bool read_sector(uint32_t lba, uint8_t* out) override;

  chd::chd_file* chd = nullptr;
  uint32_t hunk_bytes = 0;
  uint32_t frames_per_hunk = 0;
  int32_t cached_hunk = -1;
  std::vector<uint8_t> hunk;
  std::vector<ChdTrack> chd_tracks;
  TrackIndex chd_index;
};

bool ChdDisc::open(const std::filesystem::path& image, std::string& error) {
  path = utf8(image);
  std::error_code ec;
  if (std::filesystem::exists(image, ec) && !std::filesystem::is_regular_file(image, ec)) {
    error = "cannot open " + printable(path) + " (not a regular file)";
    return false;
  }
  // Opening decodes the map, whose cost follows the hunk count the header claims: a count no disc can
  // have is refused by the header alone.
  chd::chd_header header;
  chd::chd_error err = chd::chd_read_header(path, &header);
  if (err != chd::CHDERR_NONE) {
    error = std::string("chd_open: ") + chd::chd_error_string(err);
    return false;
  }
  if (header.hunkbytes < kChdFrameBytes) {
    error = "CHD hunk smaller than one CD frame";
    return false;
  }
  if (header.logicalbytes > uint64_t(kMaxDiscFrames) * kChdFrameBytes) {
    error = "CHD claims " + std::to_string(header.logicalbytes / kChdFrameBytes) +
            " frames, more than a CD or GD-ROM holds: " + printable(path);
    return false;
  }
  // A codec we cannot decode is reported after the checks that need no hunk, so that a file that is no
  // CD image at all is named as such.
  err = chd::chd_open_file(path, chd::CHD_OPEN_READ | chd::CHD_OPEN_DEFER_CODECS, nullptr, &chd);
  if (err != chd::CHDERR_NONE) {
    error = std::string("chd_open: ") + chd::chd_error_string(err);
    return false;
  }
  hunk_bytes = chd::chd_get_header(chd)->hunkbytes;
  frames_per_hunk = hunk_bytes / kChdFrameBytes;
  if (!load_tracks(error)) return false;
  if ((err = chd::chd_codec_error(chd)) != chd::CHDERR_NONE) {
    error = std::string("chd_open: ") + chd::chd_error_string(err);
    return false;
  }
  hunk.resize(hunk_bytes);
  return true;
}

bool ChdDisc::load_tracks(std::string& error) {
  std::vector<ChdTrackMeta> entries;
  const uint32_t tags[] = {chd::CDROM_TRACK_METADATA_TAG, chd::CDROM_TRACK_METADATA2_TAG,
                           chd::GDROM_OLD_METADATA_TAG, chd::GDROM_TRACK_METADATA_TAG};
  for (uint32_t tag : tags) {
    for (uint32_t index = 0;; ++index) {
      char buffer[kMetaBuffer];
      uint32_t length = 0, out_tag = 0;
      uint8_t flags = 0;
      if (chd::chd_get_metadata(chd, tag, index, buffer, kMetaBuffer - 1, &length, &out_tag, &flags) !=
          chd::CHDERR_NONE)
        break;
      const size_t n = std::min<size_t>(length, kMetaBuffer - 1);
      ChdTrackMeta meta;
      if (!parse_track_meta(std::string_view(buffer, strnlen(buffer, n)), meta, error)) return false;
      if (meta.track == 0) continue;
      if (entries.size() == kMaxTracks) {
        error = "CHD lists more than " + std::to_string(kMaxTracks) + " tracks: " + printable(path);
        return false;
      }
      entries.push_back(std::move(meta));
    }
  }
  if (entries.empty()) {
    error = "CHD has no CD track metadata";
    return false;
  }
  std::sort(entries.begin(), entries.end(),
            [](const ChdTrackMeta& a, const ChdTrackMeta& b) { return a.track < b.track; });

  uint32_t lba = 0, chd_frame = 0;
  for (const ChdTrackMeta& m : entries) {
    const bool pregap_stored = !m.pgtype.empty() && m.pgtype[0] == 'V';
    if (!pregap_stored) lba += m.pregap;
    ChdTrack t{};
    t.number = int32_t(m.track);
    t.start = lba;
    // A stored pregap is skipped through chd_frame, so it must not count as sectors of the track either, or
    // the track's last sectors would be read from the frames that follow it.
    const uint64_t skipped = uint64_t(m.pad) + (pregap_stored ? m.pregap : 0);
    t.frames = m.frames > skipped ? uint32_t(m.frames - skipped) : 0;
    t.is_data = m.type != "AUDIO";
    t.sector_size = sector_size_of(m.type);
    t.chd_frame = chd_frame + (pregap_stored ? m.pregap : 0);
    chd_tracks.push_back(t);
    tracks.push_back(t);
    lba += m.frames + m.postgap;
    chd_frame += (m.frames + 3) / 4 * 4;
  }
  finish_tracks();
  chd_index.build(std::vector<TrackRecord>(chd_tracks.begin(), chd_tracks.end()));
  return true;
}

bool ChdDisc::read_sector(uint32_t lba, uint8_t* out) {
  const ptrdiff_t found = chd_index.find(lba);
  if (found < 0) return false;
  const ChdTrack* track = &chd_tracks[size_t(found)];
  const uint32_t frame = lba - track->start + track->chd_frame;
  const uint32_t number = frame / frames_per_hunk;
  if (int64_t(number) != cached_hunk) {
    // A failed read leaves the buffer undefined, so nothing counts as cached until one succeeds.
    cached_hunk = -1;
    if (number > uint32_t(INT32_MAX) || chd::chd_read(chd, number, hunk.data()) != chd::CHDERR_NONE) return false;
    cached_hunk = int32_t(number);
  }
  std::memcpy(out, hunk.data() + size_t(frame % frames_per_hunk) * kChdFrameBytes, track->sector_size);
  if (!track->is_data) {
    for (uint32_t i = 0; i + 1 < track->sector_size; i += 2) std::swap(out[i], out[i + 1]);
  }
  return true;
}

}  // namespace

std::unique_ptr<Disc> open_chd_disc(const std::filesystem::path& path, std::string& error) {
  auto disc = std::make_unique<ChdDisc>();
  if (!disc->open(path, error)) return nullptr;
  return disc;
}

}  // namespace vorda::gdrom
