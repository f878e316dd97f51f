#!/bin/sh
# Packs corvela-student, corvela-teacher and corvela-safe-web with cpack into a scratch folder
# and checks what each carries: exactly its side's package folder (the service's unit for the
# student side), its documents, maintainer scripts and debconf questions, the other side as
# conflict, its dependencies; that the unit's sandbox keeps systemd's exposure figure at 4.5 or
# below; and that lintian finds no error and no hardening tag. Installing them is
# scripts/test-packages' work, in a root of its own.
#   check_packages.sh <build>/CPackConfig.cmake <package version>
set -eu
config=$1
version=$2
arch=$(dpkg --print-architecture)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if ! cpack --config "$config" -B "$scratch" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log"
    echo "FAIL: cpack"
    exit 1
fi

folder_files() { # side files of the package folder
    for f in setup setup.enu setup.csy corvela.svg corvelateacher.svg "$@"; do
        echo "/usr/lib/corvela/$f"
    done
}

check_package() { # side other-side files...
    side=$1
    other=$2
    shift 2
    package=corvela-$side
    extra=
    if [ "$side" = student ]; then
        extra=/lib/systemd/system/Corvela.service
    fi
    deb=$scratch/${package}_${version}_${arch}.deb
    if [ ! -f "$deb" ]; then
        fail "$package: no $(basename "$deb") among: $(cd "$scratch" && ls ./*.deb)"
        return
    fi

    # Regular files only: the folders follow from them.
    dpkg-deb -c "$deb" | awk '$1 ~ /^-/ { sub(/^\./, "", $6); print $6 }' | sort >"$scratch/$side.files"
    {
        folder_files "$@"
        [ -z "$extra" ] || echo "$extra"
        echo "/usr/share/doc/$package/changelog.Debian.gz"
        echo "/usr/share/doc/$package/README.Debian"
        echo "/usr/share/doc/$package/copyright"
        echo "/usr/share/lintian/overrides/$package"
    } | sort >"$scratch/$side.expected"
    diff -u "$scratch/$side.expected" "$scratch/$side.files" || fail "$package: files differ (- missing, + extra)"
    # The programs are executable and stripped.
    if dpkg-deb -c "$deb" | awk '$6 ~ /\/(setup|corvela|corvelateacher|corvelafw)$/ && $1 != "-rwxr-xr-x"' | grep .; then
        fail "$package: a program that is not mode 755"
    fi
    dpkg-deb -x "$deb" "$scratch/$side.root"
    if file "$scratch/$side.root/usr/lib/corvela/"* | grep "not stripped"; then
        fail "$package: programs with their symbols"
    fi

    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = "$package" ] || fail "$package: Package is $(field Package)"
    [ "$(field Version)" = "$version" ] || fail "$package: Version is $(field Version)"
    [ "$(field Conflicts)" = "corvela-$other" ] || fail "$package: Conflicts is '$(field Conflicts)'"
    [ "$(field Replaces)" = "corvela-$other" ] || fail "$package: Replaces is '$(field Replaces)'"
    depends=", $(field Depends),"
    for lib in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6svg6 qt6-qpa-plugins libc6; do
        case "$depends" in
        *", $lib "* | *", $lib,"*) ;;
        *) fail "$package: Depends lacks $lib: $depends" ;;
        esac
    done

    # The maintainer scripts: postinst installs this side with the setup, prerm removes it.
    dpkg-deb -e "$deb" "$scratch/$side.control"
    for script in postinst prerm postrm config; do
        file=$scratch/$side.control/$script
        if [ ! -x "$file" ]; then
            fail "$package: no executable $script"
            continue
        fi
        sh -n "$file" || fail "$package: $script is no valid shell script"
        grep -q "^set -e$" "$file" || fail "$package: $script without set -e"
    done
    grep -q "^ *set -- --install $side --packaged --yes$" "$scratch/$side.control/postinst" ||
        fail "$package: postinst does not configure the $side side"
    grep -q "/usr/lib/corvela/setup --uninstall --packaged --yes" "$scratch/$side.control/prerm" ||
        fail "$package: prerm does not take the configuration back"
    grep -q "^Template: corvela/classroom$" "$scratch/$side.control/templates" ||
        fail "$package: no debconf question for the classroom"
    if [ -n "$extra" ] && command -v systemd-analyze >/dev/null 2>&1; then
        exposure=$(systemd-analyze security --offline=true "$scratch/$side.root$extra" 2>&1 |
            sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
        echo "  systemd-analyze security: $exposure (at most 4.5)"
        if [ -z "$exposure" ] || awk -v e="$exposure" 'BEGIN { exit !(e > 4.5) }'; then
            fail "$package: the unit's exposure is '$exposure'"
        fi
        grep -q "^ExecStart=/usr/lib/corvela/corvelafw$" "$scratch/$side.root$extra" ||
            fail "$package: the unit does not run the packaged service"
    fi

    if command -v lintian >/dev/null 2>&1; then
        lintian --tag-display-limit 0 "$deb" >"$scratch/$side.lintian" 2>&1 || true
        sed 's/^/  /' "$scratch/$side.lintian"
        if grep -q "^E:" "$scratch/$side.lintian"; then
            fail "$package: lintian reports errors"
        fi
        if grep -q "hardening-" "$scratch/$side.lintian"; then
            fail "$package: lintian reports a hardening tag"
        fi
    else
        echo "SKIP lintian check of $package: lintian is not installed (scripts/install-deps)"
    fi
    echo "checked $package"
}

check_package student teacher corvela corvela.enu corvela.csy corvelafw 50-corvela-kiosk.conf \
    50-corvela-x11-sessions.conf 50-corvela-x11-sessions-lightdm.conf \
    50-corvela-x11-sessions-sddm.conf
check_package teacher student corvelateacher corvelateacher.enu corvelateacher.csy

# The safe web engine: the module alone, for the student package of the same version.
deb=$scratch/corvela-safe-web_${version}_${arch}.deb
if [ ! -f "$deb" ]; then
    fail "corvela-safe-web: no $(basename "$deb")"
else
    dpkg-deb -c "$deb" | grep -q " ./usr/lib/corvela/corvela_safe_web.so$" ||
        fail "corvela-safe-web: no corvela_safe_web.so"
    case ", $(dpkg-deb -f "$deb" Depends)," in
    *", corvela-student (= $version),"*) ;;
    *) fail "corvela-safe-web: does not depend on corvela-student (= $version)" ;;
    esac
    student=$scratch/corvela-student_${version}_${arch}.deb
    if dpkg-deb -f "$student" Depends | grep -q webengine; then
        fail "corvela-student: depends on the web engine"
    fi
    dpkg-deb -f "$student" Recommends | grep -q "corvela-safe-web" ||
        fail "corvela-student: does not recommend corvela-safe-web"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "both packages checked"
