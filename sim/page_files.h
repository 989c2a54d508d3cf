// The web page's files (sim/web/), embedded into tq_sim when it is built.
#pragma once

#include <cstddef>

namespace tqsim
{

struct PageFile {
    const char *name; // "index.html", "page.js", ...
    const char *data;
    size_t size;
};

// Every file of sim/web/, in name order; nullptr when there is no `name`.
const PageFile *FindPageFile(const char *name);

} // namespace tqsim
