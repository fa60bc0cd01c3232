// GDI+ for the Windows window: the session that every GDI+ object must live inside, the
// program's pictures decoded from its PNG resources, and fonts by role with a fallback chain
// that ends in the font the program carries.
//
// Order: a CGdiplusSession is opened before the first GDI+ object and closed after the last
// one is deleted. Every maker here returns nothing while no session is open, so a missing
// start-up shows as a missing picture or font in tests instead of passing unnoticed (wine's
// GDI+ accepts calls without a start-up). Window thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "face/face_style.h"
#include "ui_win/win32.h"

// Resource ids of what the program carries besides the pictures' 1x ids: a picture's 2x
// version is its id + PICTURE_2X_OFFSET; the embedded font's files are RCDATA.
inline constexpr int PICTURE_2X_OFFSET = 1000;
inline constexpr int IDR_FONT_SANS = 201;
inline constexpr int IDR_FONT_SANS_BOLD = 202;
// The family those files hold.
inline constexpr const wchar_t* EMBEDDED_FONT_FAMILY = L"Liberation Sans";

class CFaceFonts;

// Draws a caption text of role inside layout (pixels at scale), near-aligned and wrapped,
// "&" underlining the next character. Every text stays whole inside its rectangle: one that
// wraps past the bottom is drawn smaller, down to CAPTION_MIN_PIXELS; a path, or a text that
// still does not fit, keeps the role's size on one line and loses its middle. An empty text,
// or a role without a font, draws nothing. Returns the pixel size used (before the scale),
// 0 when nothing was drawn.
int DrawCaptionText(Gdiplus::Graphics& g, const CFaceFonts& fonts, FontRole role, int scale,
                    const std::wstring& text, const Gdiplus::RectF& layout,
                    const Gdiplus::Brush& brush);

class CGdiplusSession {
public:
    CGdiplusSession();
    ~CGdiplusSession();
    CGdiplusSession(const CGdiplusSession&) = delete;
    CGdiplusSession& operator=(const CGdiplusSession&) = delete;
    bool Ok() const { return m_token != 0; }
    // True while a session is open in this process.
    static bool Active();

private:
    ULONG_PTR m_token = 0;
};

// A picture decoded from the program's "PNG" resource id (2x: the id's 2x version, when the
// program carries one). The bitmap reads its pixels from a copy of the resource in a movable
// global block, which lives exactly as long as the bitmap.
class CGdiPlusBitmapResource {
public:
    CGdiPlusBitmapResource() = default;
    ~CGdiPlusBitmapResource() { Release(); }
    CGdiPlusBitmapResource(const CGdiPlusBitmapResource&) = delete;
    CGdiPlusBitmapResource& operator=(const CGdiPlusBitmapResource&) = delete;

    // False (and empty) when no session is open, the id is not carried or does not decode.
    bool LoadFromResource(int id, const wchar_t* type, bool twoX = false);
    void Release();
    Gdiplus::Bitmap* Bitmap() const { return m_pBitmap; }
    // 2 when the 2x picture was taken.
    int Scale() const { return m_nScale; }

private:
    Gdiplus::Bitmap* m_pBitmap = nullptr;
    HGLOBAL m_hBuffer = nullptr;
    int m_nScale = 1;
};

// Families tried, in order, for a wanted family.
std::vector<std::wstring> FontFallbackChain(const std::wstring& wanted);

// The fonts of the face: each role's family is the first of its chain that GDI+ reports
// found; when none is, the embedded family from the program's own resources. Registered once
// for GDI too, so that the GDI fonts of the controls find it by name.
class CFaceFonts {
public:
    CFaceFonts();
    ~CFaceFonts();
    CFaceFonts(const CFaceFonts&) = delete;
    CFaceFonts& operator=(const CFaceFonts&) = delete;

    // The family a role's text is drawn in, and whether it is the embedded one.
    std::wstring Family(FontRole role) const;
    bool IsEmbedded(FontRole role) const;
    // A GDI+ font of the role at scale (pixel unit), or null when nothing is available;
    // `pixels` other than 0 replaces the role's size (before the scale).
    std::unique_ptr<Gdiplus::Font> MakeFont(FontRole role, int scale = 1, int pixels = 0) const;
    // A GDI font of the role whose cell is the role's pixel height times scale.
    HFONT MakeGdiFont(FontRole role, int scale = 1) const;

    struct Resolved {
        std::wstring family;  // empty: nothing found, not even the embedded font
        bool embedded = false;
    };
    // The first family of chain that GDI+ finds installed, else the embedded family.
    Resolved ResolveChain(const std::vector<std::wstring>& chain) const;

private:
    bool LoadEmbedded();

    Gdiplus::PrivateFontCollection* m_pPrivate = nullptr;
    std::vector<HANDLE> m_gdiFonts;
    Resolved m_resolved[4];
};

// The encoder of a MIME type ("image/png"); false when GDI+ has none.
bool FindEncoder(const wchar_t* mime, CLSID& clsid);
