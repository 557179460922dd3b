# bash completion for tvlegal                               -*- shell-script -*-
# Long options; a short option is offered as its long name; file names for
# the input, --report, --arrowhead and --diamond (PPM-family, PAM and YUV4MPEG2 files
# first for the input); the choices of --matrix, --range, --report-format, --active-area, --transfer, --primaries, --gamut-limit, the named standards
# and --tests; nothing for the
# options that take a number.

_tvlegal() {
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --report | --rep | --repo | --repor | --report-html | --report-h*)
            _filedir
            return
            ;;
        --arrowhead | --diamond | --diam*)
            _filedir '@(ppm|PPM|png|PNG)'
            return
            ;;
        --matrix | --mat*)
            COMPREPLY=($(compgen -W "601 709 2020" -- "$cur"))
            return
            ;;
        --range | --ran*)
            COMPREPLY=($(compgen -W "limited full" -- "$cur"))
            return
            ;;
        --transfer | --tra*)
            COMPREPLY=($(compgen -W "bt1886 pq hlg" -- "$cur"))
            return
            ;;
        --primaries | --pri*)
            COMPREPLY=($(compgen -W "709 p3 2020" -- "$cur"))
            return
            ;;
        --gamut-limit | --gamut-l*)
            COMPREPLY=($(compgen -W "709 p3" -- "$cur"))
            return
            ;;
        --active-area | --act*)
            COMPREPLY=($(compgen -W "auto" -- "$cur"))
            return
            ;;
        --report-format | --report-*)
            COMPREPLY=($(compgen -W "csv json" -- "$cur"))
            return
            ;;
        --spec | --spe*)
            COMPREPLY=($(compgen -W "list ntsc pal us us-graphics ebu-r103 ebu-r103-v1 dpp" -- "$cur"))
            return
            ;;
        --tests | --tes*)
            COMPREPLY=($(compgen -W "composite rgb luma composite,rgb composite,luma rgb,luma composite,rgb,luma" -- "$cur"))
            return
            ;;
        --upper-limit | --lower-limit | --luma-share | --tolerance | --threads | --min-duration | --display-peak | --max-nits | --gamut-tolerance | --rgb-low | --rgb-high | --y-low | --y-high | \
            --rate | --start-timecode | --arrowhead-size | \
            --up* | --low* | --luma* | --tol* | --thr* | --min* | --dis* | --max* | --gamut-t* | --rgb-l* | --rgb-h* | --y-l* | --y-h* | --rat* | --sta* | --arrowhead-*)
            # a number: nothing to offer
            return
            ;;
    esac

    $split && return

    local longs="--verbose --progress --debug --pal --scale --legalonly --illegalonly --correctedonly --highlight
        --upper-limit= --lower-limit= --luma-share= --ensure-legal --knee= --report= --report-html= --report-format= --tolerance= --min-duration= --arrowhead=
        --threads= --matrix= --range= --safe-upsampling --active-area= --transfer= --display-peak= --max-nits= --primaries= --gamut-limit= --gamut-tolerance= --ebu-r103 --spec= --tests= --rgb-gamut --rgb-low= --rgb-high=
        --y-gamut --y-low= --y-high= --no-filter --with-composite --rate= --start-timecode=
        --arrowhead-size= --diamond= --help --version"
    case $cur in
        --*)
            COMPREPLY=($(compgen -W "$longs" -- "$cur"))
            [[ ${COMPREPLY-} == *= ]] && compopt -o nospace 2> /dev/null
            return
            ;;
        -?)
            # A short option: its long name.
            local long
            case $cur in
                -v) long=--verbose ;;
                -V) long=--debug ;;
                -p) long=--pal ;;
                -s) long=--scale ;;
                -l) long=--legalonly ;;
                -i) long=--illegalonly ;;
                -c) long=--correctedonly ;;
            esac
            [[ -n $long ]] && COMPREPLY=("$long")
            return
            ;;
        -*)
            COMPREPLY=($(compgen -W "$longs" -- "-$cur"))
            [[ ${COMPREPLY-} == *= ]] && compopt -o nospace 2> /dev/null
            return
            ;;
    esac
    _filedir '@(ppm|pgm|pbm|pnm|pam|y4m|PPM|PGM|PBM|PNM|PAM|Y4M)'
} &&
    complete -F _tvlegal tvlegal

# ex: filetype=sh
