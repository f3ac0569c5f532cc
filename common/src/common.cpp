// placeholder so the library has a translation unit until its pieces land
