/* The shared library's exports all come from install_helper_lib. */
