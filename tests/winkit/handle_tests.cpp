/*
 * Checks that winkit::Handle closes what it owns once, hands it over on a move and treats a failed
 * open as empty, and that winkit::File and HoldsExactly write and compare real files. Kernel
 * events serve as cheap handles for the ownership tests. Whether a handle was really closed is
 * asked of the system, not of the owner, so an owner that merely forgot its handle would fail.
 */
#include <gtest/gtest.h>

#include <utility>

#include "winkit/File.h"
#include "winkit/Handle.h"
#include "support/TempFolder.h"

namespace {

HANDLE NewEvent() { return ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }

// GetHandleInformation fails for a value that is not an open handle of this process. Ask before
// creating further handles: Windows reuses values, and a reused one would look alive.
bool IsLiveHandle(HANDLE handle) {
    DWORD flags = 0;
    return ::GetHandleInformation(handle, &flags) != FALSE;
}

TEST(Handle, ClosesOnceAndReportsAFailedClose) {
    HANDLE raw = NewEvent();
    {
        winkit::Handle owner(raw);
        EXPECT_TRUE(owner.IsOpen());
        EXPECT_TRUE(owner.Close());
        EXPECT_FALSE(owner.IsOpen());
        EXPECT_TRUE(owner.Close()) << "a second close has nothing to do";
    }
    EXPECT_FALSE(IsLiveHandle(raw));

    // A handle value that was already closed elsewhere makes CloseHandle fail.
    HANDLE stale = NewEvent();
    ::CloseHandle(stale);
    // No handle may be created between the close above and this owner's Close, or the system could
    // give the same value out again and the close would succeed on it.
    winkit::Handle owner(stale);
    EXPECT_FALSE(owner.Close());
    // A failed close still empties the owner, so the bad value is not kept for another try.
    EXPECT_FALSE(owner.IsOpen());
}

TEST(Handle, MoveTransfersOwnership) {
    HANDLE first = NewEvent();
    HANDLE second = NewEvent();
    winkit::Handle a(first);
    winkit::Handle b(second);
    // Two things must happen here: b closes the event it held (second) and takes over first,
    // leaving a empty. Overwriting b without closing would leak second.
    b = std::move(a);
    EXPECT_FALSE(a.IsOpen());
    EXPECT_EQ(b.Get(), first);
    EXPECT_FALSE(IsLiveHandle(second)) << "the handle b held before must be closed";
    winkit::Handle c(std::move(b));
    EXPECT_EQ(c.Get(), first);
    EXPECT_FALSE(b.IsOpen());
}

// CreateFileW reports failure with INVALID_HANDLE_VALUE rather than null, so an owner that tested
// for null alone would take a failed open for an open file.
TEST(Handle, InvalidHandleValueCountsAsEmpty) {
    winkit::Handle owner(INVALID_HANDLE_VALUE);
    EXPECT_FALSE(owner.IsOpen());
    EXPECT_TRUE(owner.Close());
}

TEST(File, WritesOnlyWhenCreatedAndIsEmptyWhenCreationFails) {
    testing_support::TempFolder folder;
    winkit::File file;
    EXPECT_FALSE(file.Write("x", 1));
    ASSERT_TRUE(file.CreateForWriting(folder / L"out.bin"));
    EXPECT_TRUE(file.Write("abc", 3));
    // The file is closed before it is read back, so that neither a pending write nor the sharing
    // mode can affect the comparison.
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(testing_support::ReadFileBytes(folder.Path() / L"out.bin"), "abc");

    winkit::File missing;
    EXPECT_FALSE(missing.CreateForWriting(folder / L"no such folder\\out.bin"));
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_TRUE(missing.Close());
}

}  // namespace

namespace {

// The tool image is trusted only when every byte matches: a file of the right size with one
// byte changed is another program.
TEST(File, HoldsExactlyComparesEveryByteNotJustTheSize) {
    testing_support::TempFolder folder(L"kvx holds");
    const std::wstring path = folder / L"image.bin";
    std::string image(200000, 'x');
    image[123456] = 'y';
    auto holds = [&](const std::string& content, const std::string& expected) {
        testing_support::WriteFileBytes(path, content);
        // The handle shares reading only, so it must be gone before the next call rewrites the
        // file; it closes when the lambda returns. Opening anew also starts each comparison at
        // offset 0.
        winkit::Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        return winkit::HoldsExactly(file.Get(), expected);
    };
    EXPECT_TRUE(holds(image, image));
    std::string changed = image;
    changed[199999] = 'z';
    EXPECT_FALSE(holds(changed, image)) << "same size, last byte differs";
    changed = image;
    changed[0] = 'z';
    EXPECT_FALSE(holds(changed, image)) << "same size, first byte differs";
    // One byte too many (200001) and one too few (199999) must both fail, even though the longer
    // file begins with the whole expected image.
    EXPECT_FALSE(holds(image + "!", image));
    EXPECT_FALSE(holds(image.substr(1), image));
    EXPECT_TRUE(holds("", ""));
}

}  // namespace
