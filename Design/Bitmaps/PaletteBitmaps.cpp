// Draws the package's palette bitmaps and writes them as the package's resource table.
//
//   QxPaletteBitmaps <output.inc> [<folder for the .bmp files>]
//
// Each picture is a 24 x 24 Windows bitmap with a 256-colour palette (8 bits per pixel, rows
// bottom-up), named after its class in capitals. The lower-left pixel holds the background
// colour (fuchsia, which no picture uses otherwise): a palette shows that colour as transparent.
// The table is C++ source, one entry per bitmap in palette order, included by the package.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 24;

// The palette: the sixteen standard colours first (so the pictures use only those), then a
// 6 x 6 x 6 colour cube and a grey ramp to fill the 256 entries.
enum : std::uint8_t {
  Black, Maroon, Green, Olive, Navy, Purple, Teal, Silver,
  Grey, Red, Lime, Yellow, Blue, Fuchsia, Aqua, White
};

struct TRgb {
  std::uint8_t R, G, B;
};

std::vector<TRgb> MakePalette() {
  std::vector<TRgb> p = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                         {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                         {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                         {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        p.push_back({static_cast<std::uint8_t>(r * 51), static_cast<std::uint8_t>(g * 51),
                     static_cast<std::uint8_t>(b * 51)});
  while (p.size() < 256) {
    const auto v = static_cast<std::uint8_t>(8 + (p.size() - 232) * 10);
    p.push_back({v, v, v});
  }
  return p;
}

// A picture in palette indices, (0, 0) at the top left. Coordinates outside are ignored.
class TCanvas {
 public:
  TCanvas() { Box(0, 0, kSize - 1, kSize - 1, Fuchsia); }

  void Set(int x, int y, std::uint8_t c) {
    if (x >= 0 && x < kSize && y >= 0 && y < kSize) FPixels[y][x] = c;
  }
  std::uint8_t At(int x, int y) const { return FPixels[y][x]; }
  // Filled rectangle, corners included.
  void Box(int x0, int y0, int x1, int y1, std::uint8_t c) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) Set(x, y, c);
  }
  // Outline of a rectangle, corners included.
  void Frame(int x0, int y0, int x1, int y1, std::uint8_t c) {
    Line(x0, y0, x1, y0, c);
    Line(x0, y1, x1, y1, c);
    Line(x0, y0, x0, y1, c);
    Line(x1, y0, x1, y1, c);
  }
  // A filled box with a frame of another colour.
  void Panel(int x0, int y0, int x1, int y1, std::uint8_t fill, std::uint8_t frame) {
    Box(x0, y0, x1, y1, fill);
    Frame(x0, y0, x1, y1, frame);
  }
  void Line(int x0, int y0, int x1, int y1, std::uint8_t c) {
    const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    for (int err = dx + dy;;) {
      Set(x0, y0, c);
      if (x0 == x1 && y0 == y1) break;
      const int e2 = 2 * err;
      if (e2 >= dy) err += dy, x0 += sx;
      if (e2 <= dx) err += dx, y0 += sy;
    }
  }
  // Pixels whose centre lies within r (+0.5) of (cx, cy).
  void Disc(int cx, int cy, int r, std::uint8_t c) {
    Plot(cx, cy, r, [&](int x, int y, int d2) {
      if (d2 <= r * r + r) Set(x, y, c);
    });
  }
  // The ring of pixels at distance r.
  void Circle(int cx, int cy, int r, std::uint8_t c) {
    Plot(cx, cy, r, [&](int x, int y, int d2) {
      if (d2 <= r * r + r && d2 > (r - 1) * (r - 1) + (r - 1)) Set(x, y, c);
    });
  }
  // A filled triangle (every pixel whose centre is inside or on an edge).
  void Triangle(int x0, int y0, int x1, int y1, int x2, int y2, std::uint8_t c) {
    auto edge = [](int ax, int ay, int bx, int by, int px, int py) {
      return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
    };
    const int area = edge(x0, y0, x1, y1, x2, y2);
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        const int a = edge(x0, y0, x1, y1, x, y), b = edge(x1, y1, x2, y2, x, y), d = edge(x2, y2, x0, y0, x, y);
        if ((area >= 0 && a >= 0 && b >= 0 && d >= 0) || (area < 0 && a <= 0 && b <= 0 && d <= 0)) Set(x, y, c);
      }
  }

 private:
  void Plot(int cx, int cy, int r, const std::function<void(int, int, int)>& f) {
    for (int y = cy - r; y <= cy + r; ++y)
      for (int x = cx - r; x <= cx + r; ++x) f(x, y, (x - cx) * (x - cx) + (y - cy) * (y - cy));
  }
  std::uint8_t FPixels[kSize][kSize];
};

// --- The pictures

// A sheet with three actions, each a green start arrow and a line.
void DrawThreadedActionList(TCanvas& c) {
  c.Panel(2, 1, 21, 22, White, Black);
  for (int row = 0; row < 3; ++row) {
    const int y = 5 + row * 6;
    c.Triangle(5, y - 2, 5, y + 2, 8, y, Green);
    c.Box(11, y - 1, 18, y, Navy);
  }
}

// A speech bubble with an exclamation mark: a message for the main thread.
void DrawNotifier(TCanvas& c) {
  c.Panel(2, 3, 21, 16, White, Black);
  c.Triangle(5, 16, 11, 16, 5, 21, Black);
  c.Triangle(6, 16, 9, 16, 6, 19, White);
  c.Box(11, 5, 12, 11, Red);
  c.Box(11, 13, 12, 14, Red);
}

// A barrier between two posts.
void DrawGate(TCanvas& c) {
  c.Panel(2, 4, 5, 21, Silver, Black);
  c.Panel(18, 4, 21, 21, Silver, Black);
  c.Panel(5, 8, 18, 12, White, Black);
  for (int x = 7; x < 18; x += 4) c.Box(x, 9, x + 1, 11, Red);
  c.Box(1, 21, 22, 22, Grey);
}

// One box: a resource.
void DrawBox(TCanvas& c, int x, int y, int w, std::uint8_t face, std::uint8_t top) {
  const int d = w / 3;
  c.Panel(x, y + d, x + w, y + d + w, face, Black);
  for (int i = 1; i <= d; ++i) c.Line(x + i, y + d - i, x + w + i, y + d - i, top);
  c.Line(x, y + d, x + d, y, Black);
  c.Line(x + d, y, x + w + d, y, Black);
  c.Line(x + w, y + d, x + w + d, y, Black);
  c.Line(x + w + d, y, x + w + d, y + w, Black);
  c.Line(x + w, y + d + w, x + w + d, y + w, Black);
  for (int i = 1; i < d; ++i) c.Line(x + w + i, y + d - i + 1, x + w + i, y + d + w - i - 1, Maroon);
}

void DrawResource(TCanvas& c) { DrawBox(c, 3, 3, 13, Olive, Yellow); }

// Three boxes in a pile: a pool of resources.
void DrawResourcePool(TCanvas& c) {
  DrawBox(c, 1, 12, 8, Olive, Yellow);
  DrawBox(c, 12, 12, 8, Olive, Yellow);
  DrawBox(c, 6, 1, 8, Olive, Yellow);
}

// A raised green flag: a signalled event.
void DrawEvent(TCanvas& c) {
  c.Box(4, 2, 5, 22, Black);
  c.Box(2, 21, 9, 22, Grey);
  c.Panel(6, 3, 20, 12, Lime, Green);
  c.Line(6, 12, 20, 12, Black);
  c.Line(20, 3, 20, 12, Black);
  c.Line(6, 3, 20, 3, Black);
}

// A padlock: one owner at a time.
void DrawMutex(TCanvas& c) {
  c.Circle(11, 9, 6, Grey);
  c.Circle(11, 9, 5, Silver);
  c.Circle(12, 9, 6, Grey);
  c.Circle(12, 9, 5, Silver);
  c.Panel(4, 10, 19, 22, Yellow, Black);
  c.Box(5, 11, 18, 12, Olive);
  c.Disc(11, 15, 1, Black);
  c.Disc(12, 15, 1, Black);
  c.Box(11, 16, 12, 19, Black);
}

// A traffic light: a counted number of passes.
void DrawSemaphore(TCanvas& c) {
  c.Panel(7, 0, 16, 23, Grey, Black);
  c.Disc(11, 4, 2, Red);
  c.Disc(11, 11, 2, Yellow);
  c.Disc(11, 18, 2, Lime);
  c.Disc(12, 4, 2, Red);
  c.Disc(12, 11, 2, Yellow);
  c.Disc(12, 18, 2, Lime);
}

// A stopwatch: a timer to wait for.
void DrawWaitableTimer(TCanvas& c) {
  c.Box(10, 0, 13, 2, Black);
  c.Box(19, 4, 20, 5, Black);
  c.Disc(12, 13, 9, Black);
  c.Disc(12, 13, 8, White);
  c.Line(12, 13, 12, 7, Black);
  c.Line(12, 13, 16, 15, Red);
  c.Set(12, 5, Grey), c.Set(12, 21, Grey), c.Set(4, 13, Grey), c.Set(20, 13, Grey);
}

// A calendar sheet with a red head and its rings.
void DrawCalendar(TCanvas& c) {
  c.Panel(1, 3, 22, 22, White, Black);
  c.Box(2, 4, 21, 7, Red);
  c.Box(6, 1, 7, 5, Grey);
  c.Box(16, 1, 17, 5, Grey);
}

// A calendar holding a list of actions: scheduled actions.
void DrawScheduledActionList(TCanvas& c) {
  DrawCalendar(c);
  for (int row = 0; row < 3; ++row) {
    const int y = 11 + row * 4;
    c.Triangle(4, y - 1, 4, y + 1, 6, y, Green);
    c.Box(9, y, 19, y, Navy);
  }
}

// A calendar with marked days: a schedule.
void DrawScheduleScheme(TCanvas& c) {
  DrawCalendar(c);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 5; ++col) {
      const int x = 3 + col * 4, y = 9 + row * 4;
      const bool marked = (row * 5 + col) % 4 == 1;
      c.Box(x, y, x + 2, y + 2, marked ? Blue : Silver);
    }
}

struct TPicture {
  const char* Name;
  void (*Draw)(TCanvas&);
};

// Palette order.
constexpr TPicture kPictures[] = {
    {"TQXTHREADEDACTIONLIST", DrawThreadedActionList},
    {"TQXNOTIFIER", DrawNotifier},
    {"TQXGATE", DrawGate},
    {"TQXRESOURCE", DrawResource},
    {"TQXRESOURCEPOOL", DrawResourcePool},
    {"TQXEVENT", DrawEvent},
    {"TQXMUTEX", DrawMutex},
    {"TQXSEMAPHORE", DrawSemaphore},
    {"TQXWAITABLETIMER", DrawWaitableTimer},
    {"TQXSCHEDULEDACTIONLIST", DrawScheduledActionList},
    {"TQXSCHEDULESCHEME", DrawScheduleScheme},
};

void Put16(std::vector<std::uint8_t>& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// The file bytes of a bitmap: file header, info header, palette, rows bottom-up.
std::vector<std::uint8_t> BitmapFile(const TCanvas& c, const std::vector<TRgb>& palette) {
  constexpr std::uint32_t kRow = kSize;  // already a multiple of four bytes
  constexpr std::uint32_t kBits = 14 + 40 + 256 * 4;
  std::vector<std::uint8_t> b;
  b.push_back('B');
  b.push_back('M');
  Put32(b, kBits + kRow * kSize);
  Put32(b, 0);
  Put32(b, kBits);
  Put32(b, 40);
  Put32(b, kSize);
  Put32(b, kSize);
  Put16(b, 1);
  Put16(b, 8);
  Put32(b, 0);  // no compression
  Put32(b, kRow * kSize);
  Put32(b, 2835);  // 72 dots per inch
  Put32(b, 2835);
  Put32(b, 256);
  Put32(b, 0);
  for (const TRgb& p : palette) {
    b.push_back(p.B);
    b.push_back(p.G);
    b.push_back(p.R);
    b.push_back(0);
  }
  for (int y = kSize - 1; y >= 0; --y)
    for (int x = 0; x < kSize; ++x) b.push_back(c.At(x, y));
  return b;
}

bool WriteFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <output.inc> [<bitmap folder>]\n", argv[0]);
    return 2;
  }
  const std::vector<TRgb> palette = MakePalette();
  std::string table = "// Made by Design/Bitmaps/PaletteBitmaps.cpp; do not edit.\n";
  for (const TPicture& p : kPictures) {
    TCanvas canvas;
    p.Draw(canvas);
    canvas.Set(0, kSize - 1, Fuchsia);  // the background colour, where the host looks for it
    const std::vector<std::uint8_t> bytes = BitmapFile(canvas, palette);
    table += "{\"" + std::string(p.Name) + "\", std::string_view(\"";
    char hex[8];
    for (std::uint8_t v : bytes) {
      std::snprintf(hex, sizeof hex, "\\x%02x", v);
      table += hex;
    }
    table += "\", " + std::to_string(bytes.size()) + ")},\n";
    if (argc == 3 &&
        !WriteFile(std::string(argv[2]) + "/" + p.Name + ".bmp", std::string(bytes.begin(), bytes.end()))) {
      std::fprintf(stderr, "cannot write %s/%s.bmp\n", argv[2], p.Name);
      return 1;
    }
  }
  if (!WriteFile(argv[1], table)) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
