#include "win/saving/save_result_poster.h"

namespace glintora {

bool WindowSaveResultPoster::post(std::unique_ptr<SaveResult> result) {
    if (!PostMessageW(window_, kSaveResultMessage, 0, reinterpret_cast<LPARAM>(result.get()))) {
        return false;  // `result` is freed on return
    }
    result.release();  // the receiver owns it now
    return true;
}

std::unique_ptr<SaveResult> take_posted_save_result(LPARAM lparam) {
    return std::unique_ptr<SaveResult>(reinterpret_cast<SaveResult*>(lparam));
}

}  // namespace glintora
