// Process entry: the platform's program does the rest.
#include "shell/run_app.h"

int main(int argc, char** argv) {
    return glintora::run_program(argc, argv);
}
