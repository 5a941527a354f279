// The GD-ROM system call and the drive behind it: queued commands with
// request ids, sector reads that move into guest RAM over guest time through
// the "gdrom-hle" event and end with Holly's GD-ROM interrupt, and the
// CD-audio commands that drive the shared playback state.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hle/bios.hpp"
#include "sh4/system.hpp"

namespace vorda::hle {

namespace {

// Serves as the failure result in r0, as the r6 value that selects the misc calls, and as the
// request id after function 9.
constexpr uint32_t kAll = 0xFFFFFFFFu;
constexpr char kVersion[] = "GDC Version 1.10";

uint32_t read32(Memory& mem, uint32_t address) { return mem::read32_fast(mem, address, &Memory::read32); }
void write32(Memory& mem, uint32_t address, uint32_t value) {
  mem::write32_fast(mem, address, value, &Memory::write32);
}

}  // namespace

bool trace_gdrom() {
  static const bool on = std::getenv("VORDA_TRACE_GDROM") != nullptr;
  return on;
}

// Leaves a scheduled transfer event in place; when it fires, it finds no transfer to carry on and
// returns.
void Bios::reset_drive() {
  state = kDriveIdle;
  command = 0;
  std::memset(params, 0, sizeof params);
  std::memset(results, 0, sizeof results);
  request_id = 0;
  next_request_id = 1;
  read_lba = remaining = total = destination = 0;
  mode[0] = 0;
  mode[1] = 3600;
  mode[2] = 25;
  mode[3] = 8;
  std::memset(pair, 0, sizeof pair);
  std::memset(sector_mode, 0, sizeof sector_mode);
}

// Guest cycles until the next transfer step. A read of 12 sectors waits 1,000,000, moves 5, waits
// 1,000,000, moves 5, then waits 8,192 for the last 2.
uint64_t Bios::transfer_delay(uint32_t sectors) {
  if (sectors == 0) return 1000;
  if (sectors <= kTransferSectorsPerStep) return uint64_t{sectors} * 4096;
  return 1000000;
}

// Runs the events due by the guest's present time, so the caller sees an up-to-date drive state;
// this can itself end a transfer. The mixer then catches up before playback is looked at or
// changed.
void Bios::catch_up(const sh4::Context& ctx) {
  if (system->scheduler.now < ctx.cycles) system->scheduler.advance_to(ctx.cycles);
  cdda.sync();
}

// Only queues the command; function 2 runs it. The drive holds one request at a time, and a
// finished one has to be collected through function 1 before the next is taken. Ids start at 1, so
// 0 means refused.
uint32_t Bios::send_command(Memory& mem, uint32_t cmd, uint32_t params_address) {
  if (state != kDriveIdle) return 0;
  command = cmd;
  for (uint32_t i = 0; i < 4; ++i) params[i] = params_address ? read32(mem, params_address + 4 * i) : 0;
  std::memset(results, 0, sizeof results);
  // A zero total is how start_read recognises a request it has not started yet.
  remaining = total = 0;
  request_id = next_request_id++;
  state = kDriveBusy;
  return request_id;
}

// r7 selects the function. A guest normally queues a command with 0, calls 2 again and again to
// move it along, and polls with 1 until it ends.
void Bios::gdrom(sh4::Context& ctx, Memory& mem) {
  ctx.cycles += kGdromCallCycles;
  const uint32_t r4 = ctx.r[4], r5 = ctx.r[5], function = ctx.r[7];
  if (ctx.r[6] == kAll) {
    count("misc");
    ctx.r[0] = function <= 1 ? 0 : kAll;
    return;
  }
  count("gdrom");
  uint32_t r0 = 0;
  switch (function) {
    case 0: r0 = send_command(mem, r4, r5); break;
    case 1:
      catch_up(ctx);
      // An id other than the current one gets 0 and leaves the drive as it is.
      if (r4 != request_id) break;
      if (r5)
        for (uint32_t i = 0; i < 4; ++i) write32(mem, r5 + 4 * i, results[i]);
      r0 = uint32_t(state);
      // The end of a request is reported once; after that the drive is idle and accepts a new
      // command.
      if (state == kDriveComplete || state == kDriveError) state = kDriveIdle;
      break;
    case 2:
      if (state != kDriveBusy) break;
      catch_up(ctx);
      // Checked again because catching up may have just finished the transfer, and a finished
      // command must not run a second time.
      if (state == kDriveBusy) run_drive_command(mem);
      break;
    case 3:
      reset_drive();
      // The mixer has to use up the samples it holds while the track is still set, so this comes
      // before stop.
      cdda.sync();
      cdda.stop();
      break;
    case 4: {
      catch_up(ctx);
      // No disc gives 7, a playing track 3; a paused or stopped one counts as 1.
      const uint32_t status = !disc ? 7 : cdda.playing() ? 3 : 1;
      write32(mem, r4, status);
      write32(mem, r4 + 4, disc ? disc->type : 0);
      break;
    }
    case 5:
      pair[0] = r4;
      pair[1] = r5;
      // Takes back the interrupt that finish_transfer raised. Function 11 stores the same pair
      // without doing so.
      system->holly_intc.clear(kGdromInterrupt);
      break;
    case 6:
    case 7:
    case 12:
    case 13:
      count("gdrom.streaming_unsupported");
      r0 = kAll;
      break;
    case 8:
      if (r4 != request_id) {
        r0 = kAll;
        break;
      }
      remaining = 0;
      // Without this the pending step would still fire. The abort itself raises no interrupt.
      system->scheduler.schedule(uint32_t(event), sched::kUnscheduled);
      state = kDriveIdle;
      break;
    case 9:
      state = kDriveIdle;
      // Forgets the request: a later check with its old id no longer matches and gets 0.
      request_id = kAll;
      break;
    case 10:
      for (uint32_t i = 0; i < 4; ++i) sector_mode[i] = read32(mem, r4 + 4 * i);
      break;
    case 11:
      pair[0] = r4;
      pair[1] = r5;
      break;
    default:
      count("gdrom.unknown_fn");
      r0 = kAll;
  }
  ctx.r[0] = r0;
  if (trace_gdrom()) trace_gdrom_call(ctx, mem, function, r4, r5);
}

void Bios::trace_gdrom_call(const sh4::Context& ctx, Memory& mem, uint32_t function, uint32_t r4, uint32_t r5) {
  std::fprintf(stderr, "gdrom fn %2u r4 %08x r5 %08x -> r0 %08x  [status %d cmd %u remaining %u total %u req %u]",
               function, r4, r5, ctx.r[0], state, command, remaining, total, request_id);
  if (function == 4 && r4) std::fprintf(stderr, " drv %u type %u", read32(mem, r4), read32(mem, r4 + 4));
  if (function == 1 && r5)
    std::fprintf(stderr, " res %u %u %u %u", read32(mem, r5), read32(mem, r5 + 4), read32(mem, r5 + 8),
                 read32(mem, r5 + 12));
  if (function == 0 && r5)
    std::fprintf(stderr, " params %08x %08x %08x %08x", read32(mem, r5), read32(mem, r5 + 4), read32(mem, r5 + 8),
                 read32(mem, r5 + 12));
  std::fputc('\n', stderr);
}

// Most commands finish within this call and fall through to the complete state at the end. Reads
// return early and stay busy until finish_transfer ends them; an unknown command returns in the
// error state.
void Bios::run_drive_command(Memory& mem) {
  const uint32_t p0 = params[0], p1 = params[1], p2 = params[2], p3 = params[3];
  switch (command) {
    case 16:
    case 17: start_read(); return;
    case 19: {
      uint8_t toc[gdrom::kTocBytes];
      if (disc)
        disc->build_toc(p0, toc);
      else
        std::memset(toc, 0xFF, sizeof toc);
      for (uint32_t i = 0; i < gdrom::kTocBytes; i += 4) write32(mem, p1 + i, mem::load_le<uint32_t>(toc + i));
      results[2] = gdrom::kTocBytes;
      break;
    }
    case 20: play(p0, p2); break;
    case 21:
    case 27:
    case 32:
    case 33:
      cdda.stop();
      count("gdrom.cdda");
      break;
    case 22:
      cdda.paused = 1;
      count("gdrom.cdda");
      break;
    case 23:
      cdda.paused = 0;
      count("gdrom.cdda");
      break;
    case 24:
      cdda.stop();
      pair[0] = 0;
      remaining = 0;
      break;
    case 30:
      for (uint32_t i = 0; i < 4; ++i) write32(mem, p0 + 4 * i, mode[i]);
      results[2] = 10;
      break;
    case 31:
      mode[0] = p0;
      mode[1] = p1;
      mode[2] = p2;
      mode[3] = p3;
      results[2] = 10;
      break;
    case 34: write_subcode(mem, p1, p2); break;
    case 35: write_session(mem, p0, p1); break;
    case 40:
      // Copies the 16 characters without the terminating zero; the last one is then replaced by 2.
      for (uint32_t i = 0; i < 16; ++i) mem.write8(p0 + i, uint8_t(kVersion[i]));
      mem.write8(p0 + 15, 0x02);
      break;
    default:
      count("gdrom.unknown_cmd");
      results[0] = kErrorIllegal;
      state = kDriveError;
      return;
  }
  state = kDriveComplete;
}

// Plays only an audio track that has sectors of 2,352 bytes and is not empty. When none matches,
// playback stays stopped and the command still completes.
void Bios::play(uint32_t track_number, uint32_t repeat) {
  // Also clears the pause flag, so the new track does not start paused.
  cdda.stop();
  if (disc) {
    for (const gdrom::TrackRecord& t : disc->tracks) {
      if (uint32_t(t.number) != track_number || t.is_data || t.frames == 0 || t.sector_size != 2352) continue;
      cdda.position = 0;
      cdda.repeat = repeat & 15;
      cdda.lba = t.start;
      cdda.disc = disc;
      // Points into the disc's own track list, which must not change or go away while the track
      // plays.
      cdda.track = &t;
      std::printf("CDDA: playing track %u (%u sectors)\n", uint32_t(t.number), t.frames);
      break;
    }
  }
  count("gdrom.cdda");
}

void Bios::write_subcode(Memory& mem, uint32_t requested, uint32_t address) {
  const uint32_t n = requested < 100 ? requested : 100;
  for (uint32_t i = 0; i < n; ++i) mem.write8(address + i, 0);
  // Byte 1 tells playing (0x11) from paused or stopped (0x12); a request for fewer than two bytes
  // has no room for it.
  if (requested > 1) mem.write8(address + 1, cdda.playing() ? 0x11 : 0x12);
  results[2] = n;
}

// Selector 0 reports the number of tracks and the end of the disc; selector 2 on a disc with more
// than two tracks reports 3 and the start of the third track.
void Bios::write_session(Memory& mem, uint32_t selector, uint32_t address) {
  uint32_t sessions = 1, start = gdrom::kFadOffset;
  if (disc && selector == 2 && disc->tracks.size() > 2) {
    sessions = 3;
    start = disc->tracks[2].start + gdrom::kFadOffset;
  } else if (disc && selector == 0) {
    sessions = uint32_t(disc->tracks.size()) & 0xFF;
    start = disc->end_lba() + gdrom::kFadOffset;
  }
  // The sector goes out high byte first: 0x00B05E becomes 00 B0 5E.
  const uint8_t bytes[6] = {1, 0, uint8_t(sessions), uint8_t(start >> 16), uint8_t(start >> 8), uint8_t(start)};
  for (uint32_t i = 0; i < 6; ++i) mem.write8(address + i, bytes[i]);
  results[2] = 6;
}

void Bios::start_read() {
  // Function 2 comes here on every call while the read is under way; without this test each call
  // would start it over.
  if (remaining != 0 || total != 0) return;
  results[2] = results[3] = 0;
  // The guest's sector numbers include kFadOffset, the disc's do not.
  read_lba = (params[0] & 0xFFFFFF) - gdrom::kFadOffset;
  remaining = total = params[1];
  destination = params[2];
  // Nothing to move: the request is complete at once (the transfer step
  // would find nothing to do, and every main-loop call would start it again).
  if (total == 0) {
    finish_transfer(kDriveComplete, 0);
    return;
  }
  system->scheduler.schedule(uint32_t(event), transfer_delay(total));
}

// Raises the interrupt for failed reads too. An error of 0 leaves results word 0 alone.
void Bios::finish_transfer(int32_t final_state, uint32_t error) {
  remaining = 0;
  if (error) results[0] = error;
  state = final_state;
  system->holly_intc.raise(kGdromInterrupt);
}

void Bios::on_transfer_event() {
  if (state != kDriveBusy) return;
  const uint32_t n = remaining < kTransferSectorsPerStep ? remaining : kTransferSectorsPerStep;
  // The drive can be busy with a command that moves no sectors and is still waiting for function
  // 2.
  if (n == 0) return;
  uint8_t sector[gdrom::kUserBytes];
  for (uint32_t i = 0; i < n; ++i) {
    if (!disc || !disc->read_user_data(read_lba, sector)) {
      // The guest learns of it: the request ends in error with what was
      // delivered so far, and the memory past it is not taken for data.
      count("gdrom.read_miss");
      // A missing disc counts as no sector at that address.
      const uint32_t error = disc && disc->track_at(read_lba) ? kErrorMedium : kErrorIllegal;
      finish_transfer(kDriveError, error);
      return;
    }
    copy_sector_to_guest(system->memory, destination, sector);
    ++read_lba;
    destination += gdrom::kUserBytes;
    ++sectors_read;
    --remaining;
    // Updated after each sector, so a poll in mid-transfer or a failed read reports the bytes
    // delivered: with 7 of 12 sectors left, 10,240.
    results[2] = (total - remaining) * gdrom::kUserBytes;
  }
  if (remaining == 0) {
    finish_transfer(kDriveComplete, 0);
    return;
  }
  system->scheduler.schedule(uint32_t(event), transfer_delay(remaining));
}

}  // namespace vorda::hle
