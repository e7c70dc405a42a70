// Prints an SVG path (in pixels) for a text in a font: glyphs FONT SIZE X Y TEXT
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <cstdio>
#include <cstdlib>
#include <string>
struct Ctx { double ox, oy; std::string d; };
// FreeType outline coordinates are 26.6 fixed point; multiplying by 1/64 gives pixels, so 640
// becomes 10.00.
static double S = 1.0/64;
// y is subtracted because outline y grows upward and SVG y grows downward; ox and oy place the pen
// origin.
static void pt(Ctx* c, const FT_Vector* v) { char b[64]; snprintf(b, 64, "%.2f %.2f ", c->ox + v->x*S, c->oy - v->y*S); c->d += b; }
static int mv(const FT_Vector* to, void* u) { auto* c=(Ctx*)u; c->d += "M"; pt(c,to); return 0; }
static int ln(const FT_Vector* to, void* u) { auto* c=(Ctx*)u; c->d += "L"; pt(c,to); return 0; }
// A conic segment is a quadratic curve with one control point, written as SVG Q.
static int cn(const FT_Vector* a, const FT_Vector* to, void* u) { auto* c=(Ctx*)u; c->d += "Q"; pt(c,a); pt(c,to); return 0; }
static int cb(const FT_Vector* a, const FT_Vector* b, const FT_Vector* to, void* u) { auto* c=(Ctx*)u; c->d += "C"; pt(c,a); pt(c,b); pt(c,to); return 0; }
int main(int argc, char** argv) {
  if (argc < 6) return 1;
  FT_Library lib; FT_Init_FreeType(&lib);
  FT_Face face; if (FT_New_Face(lib, argv[1], 0, &face)) return 2;
  double size = atof(argv[2]); FT_Set_Char_Size(face, 0, (FT_F26Dot6)(size*64), 72, 72);
  Ctx c{atof(argv[3]), atof(argv[4]), ""};
  double letter = argc > 6 ? atof(argv[6]) : 0;
  FT_Outline_Funcs f{mv, ln, cn, cb, 0, 0};
  FT_UInt prev = 0;
  // Each byte is looked up as a character code on its own, so multi-byte UTF-8 characters are not
  // combined.
  for (const char* p = argv[5]; *p; ++p) {
    FT_UInt gi = FT_Get_Char_Index(face, (unsigned char)*p);
    // Kerning between the previous glyph and this one shifts the pen before this glyph is drawn.
    if (prev) { FT_Vector k; FT_Get_Kerning(face, prev, gi, FT_KERNING_DEFAULT, &k); c.ox += k.x*S; }
    FT_Load_Glyph(face, gi, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
    FT_Outline_Decompose(&face->glyph->outline, &f, &c); c.d += "Z ";
    c.ox += face->glyph->advance.x*S + letter; prev = gi;
  }
  // The final pen x goes to stderr, so stdout holds only the path while the caller can still read
  // the text's width.
  printf("%s\n", c.d.c_str()); fprintf(stderr, "end x=%.2f\n", c.ox);
}
