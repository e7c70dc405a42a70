/*
 * Command-line tool that renders an SVG at W×H pixels through the toolkit's bitmap bundle and
 * saves a PNG; a fifth argument, a hexadecimal RGB colour, flattens the picture onto that colour.
 */
#include <wx/app.h>
#include <wx/bmpbndl.h>
#include <wx/image.h>
#include <wx/init.h>
// render in.svg out.png W H [bg]
int main(int argc, char** argv) {
  wxApp::SetInstance(new wxApp); int one = 1; wxEntryStart(one, argv);
  wxInitAllImageHandlers();
  int w = atoi(argv[3]), h = atoi(argv[4]);
  wxBitmapBundle b = wxBitmapBundle::FromSVGFile(argv[1], wxSize(w, h));
  wxImage img = b.GetBitmap(wxSize(w, h)).ConvertToImage();
  if (argc > 5) { unsigned long c = strtoul(argv[5], 0, 16); 
    if (!img.HasAlpha()) img.InitAlpha();
    // Each channel is mixed as pixel×a + background×(1−a), and alpha is then set to 255 so the PNG
    // is opaque.
    for (int y=0;y<h;y++) for (int x=0;x<w;x++){ double a=img.GetAlpha(x,y)/255.0; 
      img.SetRGB(x,y,(unsigned char)(img.GetRed(x,y)*a+((c>>16)&255)*(1-a)),(unsigned char)(img.GetGreen(x,y)*a+((c>>8)&255)*(1-a)),(unsigned char)(img.GetBlue(x,y)*a+(c&255)*(1-a))); img.SetAlpha(x,y,255);} }
  img.SaveFile(argv[2], wxBITMAP_TYPE_PNG);
  wxEntryCleanup();
}
