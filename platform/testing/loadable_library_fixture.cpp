// A shared object for the loadable library's tests: one exported function to look up and call.
extern "C" __attribute__((visibility("default"))) int lumivarFixtureTwice(int value) {
    return 2 * value;
}
