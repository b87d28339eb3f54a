// The shared object is assembled whole from the component libraries (see CMakeLists.txt);
// a target needs one source of its own.
