# Sourced by the scripts that configure a build tree. A tree copied or moved with its checkout
# keeps a CMake cache made for the old place, and CMake would stop with two errors about it:
# say what happened and what to do instead.
#   own_build_dir SCRIPT DIR    returns when DIR has no cache or its cache is this checkout's
own_build_dir() {
    local script=$1 dir=$2 made sources
    [ -f "$dir/CMakeCache.txt" ] || return 0
    made=$(sed -n 's/^CMAKE_CACHEFILE_DIR:INTERNAL=//p' "$dir/CMakeCache.txt")
    sources=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$dir/CMakeCache.txt")
    if [ "$(realpath -m "${made:-$dir}")" = "$(realpath -m "$dir")" ] &&
        [ "$(realpath -m "${sources:-.}")" = "$(realpath -m .)" ]; then
        return 0
    fi
    {
        echo "$script: $dir/ was built for another folder: its CMake cache was made in $made for the sources in"
        echo "  $sources, and this checkout is $(realpath .) (copied or moved?)."
        echo "  Remove it and run again:      rm -rf $dir && scripts/$script"
        echo "  or build into another folder: BUILD_DIR=$dir-here scripts/$script"
    } >&2
    exit 1
}
