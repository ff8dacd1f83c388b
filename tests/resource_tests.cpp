// The resources and headers of both builds of the program, read back from the executables as
// Windows sees them. The program paths come from the command line: the 32-bit release first,
// then the 64-bit build.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/TempFolder.h"

namespace {

// Indexed by the test parameter: 0 is the 32-bit release, 1 the 64-bit build. It is still empty
// when the tests are registered and gets filled in wmain before they run.
std::vector<std::wstring> programPaths;

// The bitness comes from the position on the command line, not from the file, so paths given in
// the wrong order show up as failed machine checks.
struct Program {
    std::wstring path;
    bool is32Bit;
};

// Each test runs once per program, with the file mapped for the length of that test. The handle
// serves the resource lookups, while the version and header tests go back to the file by its path.
class ProgramImage : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        // With a single path on the command line, parameter 1 fails here (1 > 1 is false) and the
        // test body is skipped, rather than reading past the end of the vector.
        ASSERT_GT(programPaths.size(), static_cast<size_t>(GetParam()));
        program_ = {programPaths[static_cast<size_t>(GetParam())], GetParam() == 0};
        // Mapped as data, the program is not run and its imports are not resolved, so one test
        // process can read both the 32-bit and the 64-bit file.
        module_ = ::LoadLibraryExW(program_.path.c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module_, nullptr) << "cannot load " << ::testing::PrintToString(program_.path);
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped at an assertion, and the handle is then still
        // null.
        if (module_) ::FreeLibrary(module_);
    }

    // Returns a copy of the resource's bytes. A missing resource is reported as a failure and
    // comes back as an empty string, on which a TemplateReader throws at its first read.
    std::string Resource(const wchar_t* type, int id) {
        HRSRC found = ::FindResourceExW(module_, type, MAKEINTRESOURCEW(id),
                                        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
        EXPECT_NE(found, nullptr) << "resource " << id;
        if (!found) return {};
        // The pointer leads into the mapped module and needs no release of its own. The copy takes
        // an explicit size because resource data contains zero bytes.
        const char* bytes = static_cast<const char*>(::LockResource(::LoadResource(module_, found)));
        return std::string(bytes, ::SizeofResource(module_, found));
    }

    Program program_;
    HMODULE module_ = nullptr;
};

// Reads a dialog template field by field.
class TemplateReader {
public:
    // Keeps a reference, not a copy, so the string must outlive the reader. The tests therefore
    // store the resource in a local variable first instead of passing the temporary.
    explicit TemplateReader(const std::string& bytes) : bytes_(bytes) {}
    // Copied with memcpy because a field may lie at an address not aligned for its type. The bytes
    // are taken in the machine's own little-endian order, as resources store them.
    uint16_t Word() { uint16_t v; std::memcpy(&v, Take(2), 2); return v; }
    uint32_t Dword() { uint32_t v; std::memcpy(&v, Take(4), 4); return v; }
    uint8_t Byte() { return static_cast<uint8_t>(*Take(1)); }
    std::wstring String() {
        std::wstring text;
        // The terminating zero is consumed too, so the offset ends up on the next field: "Cancel"
        // moves it by 7 words, 14 bytes.
        for (uint16_t c; (c = Word()) != 0;) text += static_cast<wchar_t>(c);
        return text;
    }
    // A name or an ordinal (0xFFFF then the number); ordinals come back as "#number".
    std::wstring NameOrOrdinal() {
        // The first word decides the form. If it is neither 0xFFFF nor 0 it is already the first
        // character of the text, so it is put back in front: for "Repair", 'R' is read here and
        // String() returns "epair".
        uint16_t first = Word();
        if (first == 0xFFFF) return L"#" + std::to_wstring(Word());
        if (first == 0) return L"";
        return static_cast<wchar_t>(first) + String();
    }
    // Rounds up to the next multiple of four, counted from the start of the template: 26 becomes
    // 28, and 28 stays 28.
    void AlignToDword() { offset_ = (offset_ + 3) & ~size_t{3}; }

private:
    const char* Take(size_t n) {
        // Every read passes through this check, so a short template ends the test with an
        // exception instead of reading past the buffer. The offset does not move when it throws.
        if (offset_ + n > bytes_.size()) throw std::runtime_error("template too short");
        const char* at = bytes_.data() + offset_;
        offset_ += n;
        return at;
    }
    const std::string& bytes_;
    size_t offset_ = 0;
};

// One expected item of the main dialog. Position and size are signed, in dialog units, and the id
// is 32 bits wide as in an extended template, so 0xFFFFFFFF is the id -1 of a label no code
// addresses.
struct ControlRow {
    uint32_t id;
    std::wstring windowClass;  // #128 button, #129 edit, #130 static
    std::wstring text;
    int16_t x, y, cx, cy;
    uint32_t style;
};

// The rows stand in the order of the items in the template, because the test compares them by
// index. Moving a control in the resource means moving its row here.
const ControlRow kControls[] = {
    {1, L"#128", L"Repair", 276, 111, 50, 14, 0x50010001},
    {2, L"#128", L"Close", 276, 136, 50, 14, 0x50010000},
    {0xFFFFFFFF, L"#130",
     L"This program will help you solve your problem with the collection file. If Korvanel "
     L"reports that your file is broken or starts to crash, you can use this tool to reconstruct "
     L"your file, and prevent further data-loss.",
     7, 7, 319, 19, 0x50020000},
    {0xFFFFFFFF, L"#130",
     L"Please note that not all problems can be repaired. The repaired file might contain less "
     L"information. In the worst case, it might not contain any information at all. This usually "
     L"means the file header is broken and nothing can be recovered.",
     7, 32, 319, 27, 0x50020000},
    {0xFFFFFFFF, L"#130",
     L"You need to prepare enough free space on your hard drive before running a repair. If your "
     L"collection file is 10MB large, you need to make sure there is at least 40MB of free space "
     L"available.",
     7, 63, 319, 21, 0x50020000},
    {1000, L"#129", L"", 7, 113, 217, 12, 0x50810880},
    {1001, L"#128", L"Browse ...", 230, 111, 42, 14, 0x50010000},
    {0xFFFFFFFF, L"#130", L"Browse your file for repair below:", 7, 99, 319, 8, 0x50020000},
};

// The fields have no names in the data, only an order, so each read must stay even where its value
// is of no interest: dropping one shifts everything after it.
TEST_P(ProgramImage, DialogTemplateIsExactlyTheDesignedOne) {
    std::string bytes = Resource(RT_DIALOG, 129);
    TemplateReader reader(bytes);
    EXPECT_EQ(reader.Word(), 1) << "version";
    // Version 1 followed by 0xFFFF marks the extended template. The older form has no such
    // signature and orders its fields differently, so the rest would be misread.
    EXPECT_EQ(reader.Word(), 0xFFFF) << "extended template";
    EXPECT_EQ(reader.Dword(), 0u) << "help id";
    EXPECT_EQ(reader.Dword(), 0u) << "extended style";
    // The bit 0x40 is DS_SETFONT. Only with it does the template carry the point size, weight,
    // italic, character set and face name read after the title.
    EXPECT_EQ(reader.Dword(), 0x00CA0040u) << "style";
    uint16_t count = reader.Word();
    EXPECT_EQ(count, 8);
    EXPECT_EQ(reader.Word(), 0);
    EXPECT_EQ(reader.Word(), 0);
    EXPECT_EQ(reader.Word(), 333);
    EXPECT_EQ(reader.Word(), 157);
    EXPECT_EQ(reader.NameOrOrdinal(), L"") << "menu";
    EXPECT_EQ(reader.NameOrOrdinal(), L"") << "class";
    EXPECT_EQ(reader.String(), L"Korvanel Collection File Repair");
    EXPECT_EQ(reader.Word(), 8) << "point size";
    EXPECT_EQ(reader.Word(), 0) << "weight";
    EXPECT_EQ(reader.Byte(), 0) << "italic";
    EXPECT_EQ(reader.Byte(), 0) << "character set";
    EXPECT_EQ(reader.String(), L"MS Sans Serif");

    // The count was checked with EXPECT, which does not stop the test, so the loop is bounded by
    // the table as well. A count of 9 would otherwise read a ninth row that does not exist.
    for (uint16_t i = 0; i < count && i < std::size(kControls); ++i) {
        const ControlRow& expected = kControls[i];
        SCOPED_TRACE("control row " + std::to_string(i + 1));
        // Every item starts on a four-byte boundary, while the strings before it can end two bytes
        // short of one.
        reader.AlignToDword();
        EXPECT_EQ(reader.Dword(), 0u) << "help id";
        EXPECT_EQ(reader.Dword(), 0u) << "extended style";
        EXPECT_EQ(reader.Dword(), expected.style);
        EXPECT_EQ(static_cast<int16_t>(reader.Word()), expected.x);
        EXPECT_EQ(static_cast<int16_t>(reader.Word()), expected.y);
        EXPECT_EQ(static_cast<int16_t>(reader.Word()), expected.cx);
        EXPECT_EQ(static_cast<int16_t>(reader.Word()), expected.cy);
        EXPECT_EQ(reader.Dword(), expected.id);
        EXPECT_EQ(reader.NameOrOrdinal(), expected.windowClass);
        EXPECT_EQ(reader.NameOrOrdinal(), expected.text);
        // The length of the item's creation data. Zero means no bytes follow, so the next item
        // starts right after the alignment.
        EXPECT_EQ(reader.Word(), 0) << "creation data";
    }
}

TEST_P(ProgramImage, ProgressDialogIsASmallDialogInTheMainDialogsFont) {
    std::string bytes = Resource(RT_DIALOG, 130);
    TemplateReader reader(bytes);
    EXPECT_EQ(reader.Word(), 1) << "version";
    EXPECT_EQ(reader.Word(), 0xFFFF) << "extended template";
    reader.Dword();
    reader.Dword();
    uint32_t style = reader.Dword();
    // Only these bits must be set; the style may hold others, unlike the main dialog's, which is
    // compared whole.
    EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT),
              static_cast<uint32_t>(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT));
    EXPECT_EQ(style & WS_VISIBLE, 0u) << "it shows itself once a repair takes half a second";
    uint16_t count = reader.Word();
    EXPECT_EQ(count, 5);
    for (int i = 0; i < 4; ++i) reader.Word();  // position and size
    EXPECT_EQ(reader.NameOrOrdinal(), L"") << "menu";
    EXPECT_EQ(reader.NameOrOrdinal(), L"") << "class";
    EXPECT_EQ(reader.String(), L"Repairing the Collection File");
    EXPECT_EQ(reader.Word(), 8) << "point size, as the main dialog's";
    EXPECT_EQ(reader.Word(), 0) << "weight";
    EXPECT_EQ(reader.Byte(), 0) << "italic";
    EXPECT_EQ(reader.Byte(), 0) << "character set";
    EXPECT_EQ(reader.String(), L"MS Sans Serif");

    // Items are collected first and checked afterwards, since the checks look at single controls
    // by their position.
    struct Control {
        uint32_t id;
        std::wstring windowClass;
        std::wstring text;
        uint32_t style;
    };
    std::vector<Control> controls;
    // Runs to the template's own count. If that is larger than the items present, the reader
    // throws.
    for (uint16_t i = 0; i < count; ++i) {
        reader.AlignToDword();
        reader.Dword();
        reader.Dword();
        Control control;
        control.style = reader.Dword();
        for (int j = 0; j < 4; ++j) reader.Word();
        control.id = reader.Dword();
        control.windowClass = reader.NameOrOrdinal();
        control.text = reader.NameOrOrdinal();
        // The creation data length is skipped unread, which keeps the offset right only while it
        // is zero.
        reader.Word();
        controls.push_back(control);
    }
    // An assertion that stops the test, because the checks below index up to element 4.
    ASSERT_EQ(controls.size(), 5u);
    EXPECT_EQ(controls[2].id, 1102u);
    // Window class names do not depend on case, so neither does the comparison.
    EXPECT_EQ(_wcsicmp(controls[2].windowClass.c_str(), PROGRESS_CLASSW), 0)
        << "the common-controls bar, not " << ::testing::PrintToString(controls[2].windowClass);
    EXPECT_EQ(controls[4].id, static_cast<uint32_t>(IDCANCEL));
    EXPECT_EQ(controls[4].text, L"Cancel");
    EXPECT_EQ(controls[4].style & (BS_DEFPUSHBUTTON | WS_TABSTOP),
              static_cast<uint32_t>(BS_DEFPUSHBUTTON | WS_TABSTOP))
        << "Cancel is the one control the keyboard reaches";
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(controls[i].style & WS_TABSTOP, 0u) << "control " << i;
    }
}

// The enumeration hands its last argument through unchanged, here the address of an int. Returning
// TRUE keeps it going; FALSE would end it at the first name.
BOOL CALLBACK CountName(HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) {
    ++*reinterpret_cast<int*>(count);
    return TRUE;
}

TEST_P(ProgramImage, IconGroupHoldsA32And16PixelSixteenColourImage) {
    std::string group = Resource(RT_GROUP_ICON, 128);
    // A header of three words and two entries of 14 bytes: 6 + 28 = 34 bytes at least.
    ASSERT_GE(group.size(), 6u + 2 * 14);
    TemplateReader reader(group);
    EXPECT_EQ(reader.Word(), 0);
    EXPECT_EQ(reader.Word(), 1) << "icon";
    ASSERT_EQ(reader.Word(), 2) << "images";
    // Each pass must consume exactly one 14-byte entry (four bytes, two words, a dword and a
    // word), so the values of no interest are read as well. The 32-pixel image has to come first.
    for (int size : {32, 16}) {
        EXPECT_EQ(reader.Byte(), size);
        EXPECT_EQ(reader.Byte(), size);
        EXPECT_EQ(reader.Byte(), 16) << "colours";
        reader.Byte();
        EXPECT_EQ(reader.Word(), 1) << "planes";
        EXPECT_EQ(reader.Word(), 4) << "bits per pixel";
        reader.Dword();
        reader.Word();
    }
    int groups = 0;
    ::EnumResourceNamesW(module_, RT_GROUP_ICON, CountName, reinterpret_cast<LONG_PTR>(&groups));
    EXPECT_EQ(groups, 1);
}

TEST_P(ProgramImage, ManifestAsksForTheCallersRightsAndCommonControls6) {
    // Id 1 is where Windows looks for the manifest of an executable.
    std::string manifest = Resource(RT_MANIFEST, 1);
    std::string architecture = program_.is32Bit ? "x86" : "amd64";
    // The manifest is searched as plain text, so quotes and spacing must match exactly. The
    // literals are wrapped in std::string because all elements of the braced list need one type,
    // and the last is a std::string.
    for (std::string expected :
         {std::string("manifestVersion=\"1.0\""), std::string("level=\"asInvoker\""),
          std::string("uiAccess=\"false\""), std::string("name=\"Microsoft.Windows.Common-Controls\""),
          std::string("version=\"6.0.0.0\""), std::string("type=\"win32\""),
          std::string("publicKeyToken=\"6595b64144ccf1df\""), std::string("language=\"*\""),
          "processorArchitecture=\"" + architecture + "\""}) {
        EXPECT_NE(manifest.find(expected), std::string::npos) << expected;
    }
}

TEST_P(ProgramImage, VersionIs1001WithAUsEnglishUnicodeStringTable) {
    DWORD ignored = 0;
    DWORD size = ::GetFileVersionInfoSizeW(program_.path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    // The pointers returned by VerQueryValueW lead into this buffer, so it has to live as long as
    // they are used.
    std::vector<char> data(size);
    ASSERT_TRUE(::GetFileVersionInfoW(program_.path.c_str(), 0, size, data.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // Each half packs two 16-bit numbers: 0x00010000 is 1.0 and 0x00000001 is 0.1, together
    // 1.0.0.1.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
    WORD* translation = nullptr;
    ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                                 reinterpret_cast<void**>(&translation), &length));
    // The language and the code page name the string table: 0x0409 and 1200, which is 0x04B0, give
    // the key 040904B0 queried below.
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1200);
    wchar_t* name = nullptr;
    ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\FileDescription",
                                 reinterpret_cast<void**>(&name), &length));
    EXPECT_STREQ(name, L"KvxRepair");
}

TEST_P(ProgramImage, HeaderIsAGuiProgramForItsMachine) {
    // Read as raw file bytes, so the positions below are file offsets.
    std::string image = testing_support::ReadFileBytes(program_.path);
    uint32_t peOffset;
    // The DOS header holds the offset of the PE header at 0x3C.
    std::memcpy(&peOffset, image.data() + 0x3C, 4);
    // The length is given because the signature ends in two zero bytes, which a plain literal
    // would lose.
    ASSERT_EQ(image.substr(peOffset, 4), std::string("PE\0\0", 4));
    uint16_t machine;
    std::memcpy(&machine, image.data() + peOffset + 4, 2);
    EXPECT_EQ(machine, program_.is32Bit ? IMAGE_FILE_MACHINE_I386 : IMAGE_FILE_MACHINE_AMD64);
    // The optional header follows the 4-byte signature and the 20-byte file header.
    size_t optional = peOffset + 24;
    uint16_t magic, majorSubsystem, minorSubsystem, subsystem;
    std::memcpy(&magic, image.data() + optional, 2);
    // The offsets 48, 50 and 68 hold for both formats: the 64-bit header has an 8-byte image base
    // where the 32-bit one has two 4-byte fields.
    std::memcpy(&majorSubsystem, image.data() + optional + 48, 2);
    std::memcpy(&minorSubsystem, image.data() + optional + 50, 2);
    std::memcpy(&subsystem, image.data() + optional + 68, 2);
    EXPECT_EQ(magic, program_.is32Bit ? 0x10B : 0x20B);
    EXPECT_EQ(subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
    uint16_t characteristics;
    std::memcpy(&characteristics, image.data() + peOffset + 22, 2);
    EXPECT_NE(characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE, 0);
    // The minimum subsystem version is pinned for the 32-bit release only.
    if (program_.is32Bit) {
        EXPECT_EQ(majorSubsystem, 5);
        EXPECT_EQ(minorSubsystem, 0);
    }
}

TEST_P(ProgramImage, CarriesTheShellOfItsOwnMachineAsToolImage) {
    std::string tool = Resource(L"BIN", 201);
    // Stops the test before the header fields are read from a resource too small to hold them.
    ASSERT_GT(tool.size(), 0x100u);
    ASSERT_EQ(tool.substr(0, 2), "MZ");
    uint32_t peOffset;
    std::memcpy(&peOffset, tool.data() + 0x3C, 4);
    uint16_t machine;
    std::memcpy(&machine, tool.data() + peOffset + 4, 2);
    EXPECT_EQ(machine, program_.is32Bit ? IMAGE_FILE_MACHINE_I386 : IMAGE_FILE_MACHINE_AMD64);
    // A 32-bit shell holds large values in 4 GB of address space only with this flag.
    uint16_t characteristics;
    std::memcpy(&characteristics, tool.data() + peOffset + 22, 2);
    EXPECT_NE(characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE, 0);
}

// The parameters are indexes, not paths, because GoogleTest expands them in InitGoogleTest, before
// wmain has stored the paths.
INSTANTIATE_TEST_SUITE_P(Builds, ProgramImage, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "Win32" : "Win64"; });

}  // namespace

int wmain(int argc, wchar_t** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already removed its own flags from argv and lowered argc, so what remains
    // are the program paths in their order.
    for (int i = 1; i < argc; ++i) {
        programPaths.push_back(argv[i]);
    }
    return RUN_ALL_TESTS();
}
