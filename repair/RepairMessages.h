/*
 * Wide-character captions, sentences and printf-style formats for the repair's message boxes.
 */
#pragma once

// Texts the repair shows the user.
inline constexpr wchar_t kErrorCaption[] = L"Error";
inline constexpr wchar_t kResultCaption[] = L"Result";
inline constexpr wchar_t kNoTempDirectoryText[] =
    L"Korvanel failed to obtain a usable temporary directory.";
inline constexpr wchar_t kNoPathChosenText[] = L"Please choose the collection file to repair first.";
inline constexpr wchar_t kReconstructedFormat[] =
    L"The collection file has been reconstructed, and saved as:\r\n%s";
// SuccessReport casts its counts to int to match %d; the leading line breaks let this follow the
// saved path directly.
inline constexpr wchar_t kRecoveredCountsFormat[] =
    L"\r\n\r\nRecovered: %d records, %d categories, %d attachments.";
inline constexpr wchar_t kUnplacedRowsFormat[] =
    L"\r\n%d rows whose table could not be identified were kept in the table lost_and_found.";
inline constexpr wchar_t kNotReconstructedFormat[] =
    L"The collection file could not be reconstructed from:\r\n%s";
