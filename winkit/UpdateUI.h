#pragma once

#include <windows.h>

#include <vector>

namespace winkit {

// Keeps the state of user-interface elements for a window; the elements are listed in the
// derived class's update map. Child-window containers registered here get their controls'
// state applied when asked to update.
template <class T>
class UpdateUI {
public:
    bool UIAddChildWindowContainer(HWND container) {
        containers_.push_back(container);
        return true;
    }

private:
    std::vector<HWND> containers_;
};

}  // namespace winkit
