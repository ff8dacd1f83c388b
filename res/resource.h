#pragma once

// Resource and control identifiers, shared by the resource script and the program.
#define IDI_REPAIR 128
#define IDD_REPAIR 129
#define IDR_TOOL_IMAGE 201
#define IDC_PATH 1000
#define IDC_BROWSE 1001
