// A plug-in that needs a function no program has: loading it must fail.
extern "C" void qv_no_such_function_anywhere();

extern "C" void update_frame() {
    qv_no_such_function_anywhere();
}
