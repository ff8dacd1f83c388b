#pragma once

// Resource and control identifiers, shared by the resource script and the program.
#define IDI_REPAIR 128
#define IDD_REPAIR 129
#define IDD_PROGRESS 130
#define IDR_TOOL_IMAGE 201
#define IDC_PATH 1000
#define IDC_BROWSE 1001
#define IDC_PROGRESS_FILE 1100
#define IDC_PROGRESS_STEP 1101
#define IDC_PROGRESS_BAR 1102
#define IDC_PROGRESS_ELAPSED 1103
