/*
 * Rewrites a finished frame's translucent strips so that the game's own front end shows the
 * Options entries and pages. Painter first learns the fonts and finds the footer marker, then
 * either relabels the game's entries or, with a page open on the focused item, removes the game's
 * strips and paints the page. Keyboard hints replace the button icons, and the glyphs are retagged
 * last. The menu state is only read here; the layout numbers are shared with the pointer code, and
 * removal has to come before drawing, since it goes by position.
 */
#include "bkdc/options_paint.hpp"

#include "bkdc/controls_state.hpp"
#include "bkdc/menu_drawing.hpp"
#include "bkdc/menu_type.hpp"
#include "bkdc/options.hpp"

#include <algorithm>
#include <string>

namespace bkdc {
namespace {

using vorda::render::DisplayList;
using vorda::render::Strip;
using vorda::render::Vertex;

// The same screen words as in the input code's entry table: pages 4, 3 and 1 together, and 2.
constexpr uint32_t kQuitScreen = 0x8C2102D4, kKeyboardVideoScreen = 0x8C211D20, kControllerScreen = 0x8C211F14;
constexpr uint32_t kFooterTsp = 0x2C9024DB, kPromptIconTsp = 0x949004C9;
constexpr uint32_t kGold = 0xFFFFBF52, kLight = 0xFFE6E6E8, kDim = 0xFFB8BACA, kBar = 0x99363773;

enum class Anchor { left, centre, right };

// Draws text at an anchor and shrinks it if it is too wide. Width is taken as proportional to
// size: 300 wide at size 23 with a limit of 215 becomes size 23 * 215 / 300, about 16.5. The
// shrunk text fills the limit, so its start is worked out from max_width.
void fitted(DisplayList& list, int style, const std::string& text, float size, float x, Anchor anchor, float max_width,
            float y, uint32_t color) {
  const float w = type::text_width(style, text, size);
  float start;
  if (w > max_width) {
    size = size * max_width / w;
    start = anchor == Anchor::left ? x : anchor == Anchor::centre ? x - max_width / 2 : x - max_width;
  } else {
    start = anchor == Anchor::left ? x : anchor == Anchor::centre ? x - w / 2 : x - w;
  }
  type::draw_label(list, style, text, start, y, size, color);
}

// Returns null for an empty strip or one outside the vertex array, so callers can test before
// reading.
const Vertex* first_vertex(const DisplayList& list, const Strip& s) {
  return s.count != 0 && list.strip_in_range(s) ? &list.vertices[s.first] : nullptr;
}

// Passes four-vertex strips whose first vertex has a depth from 1 to 100. It also makes y_of and
// x_of usable, as those index the vertices without a check of their own.
bool candidate(const DisplayList& list, const Strip& s) {
  const Vertex* v = first_vertex(list, s);
  return s.count == 4 && v && v->z >= 1 && v->z <= 100;
}

// Removes the translucent strips the predicate picks, keeping the order of the rest.
template <typename Pred>
void remove_strips(DisplayList& list, Pred pred) {
  // Only strip records are erased; the vertices stay, so the indices held by other strips remain
  // valid. The predicate runs once per strip, which lets relabel_quit and key_hints note what they
  // remove.
  auto& strips = list.strips[vorda::render::kTranslucent];
  strips.erase(std::remove_if(strips.begin(), strips.end(), [&](const Strip& s) { return pred(s); }), strips.end());
}

// Made for a single pass over one display list; the footer height and font flag found in run()
// steer the later steps.
class Painter {
 public:
  Painter(DisplayList& list, const OptionsState& o, const MenuItemRef& focused) : list_(list), o_(o), focused_(focused) {}

  void run() {
    // The page is drawn only while focus is on the item it was opened for, which covers a focus
    // change that options_frame has not yet handled.
    const bool page_here = o_.page != 0 && focused_.item == o_.remembered.item;
    fonts_known_ = type::learn_fonts(list_);
    const uint32_t word = focused_.item_word;
    auto& strips = list_.strips[vorda::render::kTranslucent];
    // Without known fonts only the quit screen is worked on.
    if (focused_.item != 0 && (word == kQuitScreen || fonts_known_) && !strips.empty()) {
      const Strip* marker = nullptr;
      for (const Strip& s : strips) {
        const Vertex* v = first_vertex(list_, s);
        if (s.count == 4 && s.tsp == kFooterTsp && v && v->y >= 422) {
          marker = &s;
          break;
        }
      }
      if (!marker) {
        // With no footer in the frame only the quit entry can be relabelled; passing false keeps
        // help and prompts out.
        if (word == kQuitScreen && !page_here) relabel_quit(0, false);
      } else {
        // The marker points into the strip vector, so its height is copied before strips are
        // removed or added.
        footer_ = list_.vertices[marker->first].y;
        // Help and prompts are drawn at fixed heights that fit a footer at exactly 422; with the
        // footer elsewhere, pages and the other screens' labels are not painted.
        const bool footer_ok = fonts_known_ && footer_ == 422;
        if (word == kQuitScreen) {
          if (!page_here) relabel_quit(footer_, footer_ok);
          else if (footer_ok) clear_and_paint();
        } else if ((word == kKeyboardVideoScreen || word == kControllerScreen) && footer_ok) {
          if (page_here) clear_and_paint();
          else relabel_screen(word == kControllerScreen);
        }
        // Runs for whichever screen has a footer marker, not just the three Options screens.
        key_hints();
      }
    }
    // Comes after all drawing, so that new text is covered as well.
    type::retag_glyphs(list_);
  }

 private:
  float y_of(const Strip& s) const { return list_.vertices[s.first].y; }
  float x_of(const Strip& s) const { return list_.vertices[s.first].x; }
  bool glyph(const Strip& s) const { return type::glyph_at(list_, s) != 0; }
  // The exact comparison works because footer_ was copied from a vertex of such a strip.
  bool footer_marker_line(const Strip& s) const { return s.tsp == kFooterTsp && y_of(s) == footer_; }

  void help(const std::string& text, float max_width) {
    fitted(list_, type::kStyleSmall, text, 17, 12, Anchor::left, max_width, 430, kLight);
  }

  // Names the keys or buttons of the device now in use, so the line changes with it from frame to
  // frame.
  void prompts() {
    const bool pad = controls::gamepad_active();
    fitted(list_, type::kStyleSmall, pad ? "A" : "Enter", 17, 442, Anchor::centre, 53, 430, kGold);
    fitted(list_, type::kStyleSmall, "Select", 17, 494, Anchor::centre, 58, 430, kLight);
    fitted(list_, type::kStyleSmall, pad ? "B" : "Esc", 17, 550, Anchor::centre, 580, 430, kGold);
    fitted(list_, type::kStyleSmall, "Back", 17, 597, Anchor::centre, 580, 430, kLight);
  }

  void relabel_quit(float footer_line, bool footer_ok) {
    footer_ = footer_line;
    bool have_color = false;
    uint32_t color = 0;
    remove_strips(list_, [&](const Strip& s) {
      if (!candidate(list_, s) || footer_marker_line(s)) return false;
      const float y = y_of(s);
      const bool is_glyph = y == 271 && glyph(s);
      // With the quit entry focused, the strips from 419 down go too, apart from the marker line.
      if (!((focused_.id == 3019 && y >= 419) || is_glyph)) return false;
      if (is_glyph) have_color = true, color = list_.vertices[s.first].base;
      return true;
    });
    if (have_color) fitted(list_, type::kStyleLarge, "Quit Game", 25, 320, Anchor::centre, 425, 271, color);
    if (footer_ok && focused_.id == 3019) {
      help("Exit to desktop", 400);
      prompts();
    }
  }

  // Replaces entry labels on the keyboard and video screen or the controller screen. The game's
  // help text stays unless the focused entry is one of ours.
  void relabel_screen(bool controller) {
    const bool help_here = !controller && (focused_.id == 2013 || focused_.id == 2016);
    const bool pad_here = controller && focused_.id == 2009;
    remove_strips(list_, [&](const Strip& s) {
      if (!candidate(list_, s)) return false;
      const float y = y_of(s), x = x_of(s);
      // Tested first so that footer-style strips in these places survive the wider rules below.
      if (s.tsp == kFooterTsp && (y == 422 || y < 74 || (controller && y < 419))) return false;
      // The prompts from x 450 on are always redrawn, so they always go: a strip at x 500 is
      // removed, one at x 100 only when our help text takes its place.
      if (y >= 419) return help_here || pad_here || x >= 450;
      if (y < 74) return false;
      if (controller) return y < 305 || (y == 310 && x < 310);
      // Only glyphs on the two label lines go, so other shapes at those heights are kept.
      return (y == 240 || y == 275) && glyph(s);
    });
    if (controller) {
      type::draw_pad_diagram(list_);
      fitted(list_, type::kStyleSmall, "Button Bindings", 18, 211, Anchor::centre, 204, 310, pad_here ? kGold : kLight);
      if (pad_here) help("Change buttons and stick layout", 400);
    } else {
      fitted(list_, type::kStyleLarge, "Keyboard & Mouse", 25, 320, Anchor::centre, 490, 240,
             focused_.id == 2013 ? kGold : kLight);
      fitted(list_, type::kStyleLarge, "Video & Game", 25, 320, Anchor::centre, 490, 275,
             focused_.id == 2016 ? kGold : kLight);
      if (focused_.id == 2013) help("Set keys and mouse controls", 400);
      if (focused_.id == 2016) help("Video, startup and practice settings", 400);
    }
    prompts();
  }

  void clear_and_paint() {
    remove_strips(list_, [&](const Strip& s) {
      if (!candidate(list_, s) || footer_marker_line(s)) return false;
      // The quit page keeps the game's header above 74, while the other pages paint their own
      // title there.
      return !(o_.page == 4 && y_of(s) < 74);
    });
    if (o_.page == 4) paint_quit_page();
    else paint_page();
  }

  // Tells which rows get arrows; it follows the rows step_value can change, so Layout loses its
  // arrows during a match.
  bool steppable(int row) const {
    switch (o_.page) {
      case 1: return true;
      case 2: return row >= 9 && row <= 13 && !(row == 13 && controls::in_match());
      case 3: return row == 13 || row == 14;
      default: return false;
    }
  }

  void paint_page() {
    const int page = o_.page, n = options_setting_rows(page);
    const bool first = page == 1;
    // Top and pitch must equal those in the pointer code, which turns a height back into a row.
    const float top = first ? 98 : 84, pitch = first ? 33 : 28, bar = first ? 27 : 24, size = first ? 23 : 20;
    const char* titles[] = {"", "Video & Game", "Button Bindings", "Keyboard & Mouse"};
    fitted(list_, type::kStyleTitle, titles[page], 34, 320, Anchor::centre, 533, 31, kGold);

    if (o_.selected >= 0 && o_.selected < n) {
      // The bar follows the row's place in the window: on page 2, row 12 with scroll 3 gives 9 *
      // 28 + 84 - 2 = 334. When a button is selected there is no bar.
      const float t = float(o_.selected - o_.scroll) * pitch + top - 2, b = t + bar;
      type::SpriteContext ctx{list_, 3.0f};
      type::add_sprite(ctx, 65, t, 575, t, 65, b, 575, b, kBar, kBar);
      type::add_sprite(ctx, 65, t, 68, t, 65, b, 68, b, kGold, kGold);
      type::add_sprite(ctx, 572, t, 575, t, 572, b, 575, b, kGold, kGold);
    }
    // At most ten rows are drawn, which matches the window that options_menu_action scrolls.
    const int last = std::min(o_.scroll + 10, n);
    for (int r = o_.scroll, k = 0; r < last; ++r, ++k) {
      const float y = top + float(k) * pitch;
      const RowText text = options_row_text(o_, r);
      const uint32_t color = r == o_.selected ? kGold : kLight;
      if (!text.value.empty()) {
        fitted(list_, type::kStyleLarge, std::string(text.label), size, 301, Anchor::right, 215, y, color);
        fitted(list_, type::kStyleLarge, text.value, size, 428, Anchor::centre, 184, y, color);
        // The arrows stand on either side of x 345, where a press changes from stepping back to
        // stepping forward.
        if (r == o_.selected && steppable(r)) {
          fitted(list_, type::kStyleSmall, "<", size, 324, Anchor::centre, 580, y, kGold);
          fitted(list_, type::kStyleSmall, ">", size, 538, Anchor::centre, 580, y, kGold);
        }
      } else {
        fitted(list_, type::kStyleLarge, std::string(text.label), size, 320, Anchor::centre, 435, y, color);
      }
    }
    if (page != 1) {
      // On the buttons the counter stays at the last row: on page 2, row 16 gives min(17, 15),
      // shown as "15 / 15".
      const std::string counter = std::to_string(std::min(o_.selected + 1, n)) + " / " + std::to_string(n);
      fitted(list_, type::kStyleSmall, counter, 17, 536, Anchor::centre, 580, 365, kDim);
    }
    fitted(list_, type::kStyleLarge, "Accept", 24, 252, Anchor::centre, 130, 390, o_.selected == n ? kGold : kLight);
    fitted(list_, type::kStyleLarge, "Cancel", 24, 389, Anchor::centre, 130, 390, o_.selected == n + 1 ? kGold : kLight);
    help(help_text(), 410);
    prompts();
  }

  // Picks the footer text, most urgent first: a pending capture hides the row's help, and the
  // buttons are tested before the page's rows.
  std::string help_text() const {
    const int page = o_.page, n = options_setting_rows(page), row = o_.selected;
    if (o_.capturing)
      return page == 2 ? "Press a button or trigger. Back cancels." : "Press a key or mouse button. Esc cancels.";
    if (row == n) return "Save changes and return";
    if (row == n + 1) return "Discard changes";
    const bool match = controls::in_match(), pad = controls::gamepad_active();
    if (page == 1) {
      // One line for each row of page 1, in the order of options_row_text; the bound of 8 below
      // must grow with it.
      static const char* lines[] = {"Set rendering resolution",
                                    "16:9 expands the view horizontally",
                                    "Choose a frame rate",
                                    "Switch between fullscreen and windowed",
                                    "Sync to the display to prevent tearing",
                                    "Initial bot count in Game Setup",
                                    "Open practice maps and tournaments",
                                    "Choose where to start next time"};
      return row >= 0 && row < 8 ? lines[row] : "";
    }
    if (page == 2) {
      if (row >= 0 && row <= 8) {
        // Mirrors the conditions in start_capture, so the text explains why confirm does nothing.
        // The line after it reads the edited layout instead, since that is what the page shows.
        if (match && (!pad || !launch_settings.dual_stick)) return "Rebind this device from Main Menu";
        return o_.settings.dual_stick ? "Select an action to change its binding"
                                      : "Select Dual Stick below to use these bindings";
      }
      if (row == 13 && match) return "Change the layout from Main Menu";
      if (row >= 9 && row <= 13) return "Use Left and Right to adjust";
      if (row == 14) return "Restore the default controls";
      return "";
    }
    if (row >= 0 && row <= 12) return match && pad ? "Rebind this device from Main Menu" : "Select an action to change its binding";
    if (row == 13 || row == 14) return "Use Left and Right to adjust";
    if (row == 15) return "Restore the default controls";
    return "";
  }

  void paint_quit_page() {
    fitted(list_, type::kStyleLarge, "Quit to desktop?", 29, 320, Anchor::centre, 500, 191, kLight);
    // No and Yes lie on either side of x 320, where the pointer code divides them.
    fitted(list_, type::kStyleLarge, "No", 26, 258, Anchor::centre, 104, 248, o_.selected == 0 ? kGold : kLight);
    fitted(list_, type::kStyleLarge, "Yes", 26, 382, Anchor::centre, 104, 248, o_.selected == 1 ? kGold : kLight);
    help(o_.selected == 1 ? "Exit Brakmor" : "Return to Main Menu", 400);
    prompts();
  }

  // For keyboard players, swaps the two prompt icons for key names. It needs known fonts and a
  // footer height other than 0.
  void key_hints() {
    if (footer_ == 0 || !fonts_known_ || controls::gamepad_active()) return;
    bool confirm = false, back = false;
    remove_strips(list_, [&](const Strip& s) {
      const Vertex* v = first_vertex(list_, s);
      if (s.count != 4 || s.tsp != kPromptIconTsp || !v || v->y != footer_ + 10 || !(v->z >= 1)) return false;
      // The assignment both notes the icon and returns true, which removes the strip. The text is
      // drawn only afterwards, once the strip vector is no longer being edited.
      if (v->x == 455) return confirm = true;
      if (v->x == 555) return back = true;
      return false;
    });
    if (confirm) fitted(list_, type::kStyleSmall, "Enter", 16, 470, Anchor::right, 42, footer_ + 8, kGold);
    if (back) fitted(list_, type::kStyleSmall, "Esc", 16, 570, Anchor::right, 42, footer_ + 8, kGold);
  }

  DisplayList& list_;
  const OptionsState& o_;
  const MenuItemRef focused_;
  bool fonts_known_ = false;
  float footer_ = 0;
};

}  // namespace

void paint_options(DisplayList& list) {
  const OptionsState& o = options_state();
  // Reads the focus from guest memory at paint time; after the extension stops, the last
  // remembered item is used.
  const MenuItemRef focused = o.memory ? focused_menu_item(*o.memory) : o.remembered;
  Painter(list, o, focused).run();
}

// Takes state and focus from the caller and reads no guest memory, though the active device and
// match state still come from the controls code.
void paint_options_for(DisplayList& list, const OptionsState& o, const MenuItemRef& focused) {
  Painter(list, o, focused).run();
}

}  // namespace bkdc
