#pragma once

namespace grid {

// What the grid lets the user do with rows (the data options of a table view).
struct GridDataOptions {
    bool editing = false;
    bool inserting = false;
    bool deleting = false;
    bool deletingConfirmation = true;
};

} // namespace grid
