# Plots a lumeter profile report in table form as a PNG: intensity and
# normalised intensity against column or row number, titled with the image
# file name from the report's header. Any of the three table contents works
# (intensity, normalised intensity, or both).
#
#   gnuplot -c examples/plot-profile.gp REPORT OUT.png
#
# When there is nothing to plot (every value 0 or not a number, as from an
# all-black picture), when an argument is missing, or when the report cannot
# be read or holds no table, it says why in one line on standard error, exits
# with status 1 and writes no PNG.

me = "plot-profile.gp"
if (ARGC < 2 || strlen(ARG1) == 0 || strlen(ARG2) == 0) {
    print "usage: gnuplot -c plot-profile.gp REPORT OUT.png"
    exit status 1
}
report = ARG1
output = ARG2
# gnuplot reads a file name beginning with "<" as a command, with "$" as a
# data block, and "-" or "+" as special files: such names go as ./NAME.
data = (strstrt("<$-+", report[1:1]) > 0) ? "./" . report : report

# The name for sh in single quotes, each ' in it written '\''.
sh_escaped(s) = (strstrt(s, "'") == 0) ? s : \
    s[1:strstrt(s, "'") - 1] . "'\\''" . sh_escaped(s[strstrt(s, "'") + 1:])
quoted = "'" . sh_escaped(data) . "'"

problem = system(sprintf("if [ ! -e %s ]; then echo 'no such file'; " . \
    "elif [ ! -f %s ] || [ ! -r %s ]; then echo 'cannot be read'; " . \
    "elif ! grep -q -E '^(Column|Row) Number' 2>/dev/null < %s; then " . \
    "echo 'not a table of columns or rows'; fi", \
    quoted, quoted, quoted, quoted))
if (strlen(problem) > 0) {
    print sprintf("%s: %s: %s", me, report, problem)
    exit status 1
}

# The header: "Image file name: ...", then the table's heading line.
image = system(sprintf("sed -n '/^Image file name: /{s///p;q;}' < %s", quoted))
heading = system(sprintf("grep -m 1 -E '^(Column|Row) Number' < %s", quoted))
axis = (heading[1:3] eq "Row") ? "Row" : "Column"
profile = (axis eq "Row") ? "row" : "column"
has_intensity = strstrt(heading, "\tIntensity") > 0
has_normalised = strstrt(heading, "Normalised") > 0

# Not-a-number (the 0/0 of a picture without contrast, "-nan" or "nan" as
# the platform's printf spells it) and infinities ("inf", "-inf") are missing
# values: the curve goes on over them.
set datafile missing NaN
finite(v) = abs(v) <= 1.7976931348623157e308
shown(v) = finite(v) ? v : NaN

# The values of the table's lines (those that begin with a number): how many
# are finite and not 0, how many of the second column are finite, and the
# greatest of each column.
finite_b = 0; nonzero = 0; top_a = 0; top_b = 0
tally(a, b) = (finite_b = finite_b + finite(b), \
    nonzero = nonzero + (finite(a) && a != 0) + (finite(b) && b != 0), \
    top_a = (finite(a) && a > top_a) ? a : top_a, \
    top_b = (finite(b) && b > top_b) ? b : top_b, 0)
both = has_intensity && has_normalised
stats data using (valid(1) ? tally(column(2), both ? column(3) : NaN) : 0) nooutput
if (nonzero == 0) {
    print sprintf("%s: %s: nothing to plot: every value is 0 or not a number", me, report)
    exit status 1
}
# A normalised column without a finite value (intensities over a greatest
# value of 0) is left out.
if (both && finite_b == 0) {
    has_normalised = 0
    both = 0
}

set terminal pngcairo size 900,480 enhanced font "sans,11"
set output output
set title sprintf("%s: %s profile", image, profile) noenhanced
set xlabel sprintf("%s number", axis)
set grid
set key top right
set autoscale xfix

if (both) {
    set ylabel "Intensity"
    set y2label "Normalised intensity"
    set ytics nomirror
    set y2tics
    # Normalised values are the intensities over one divisor (the greatest
    # intensity, or with the line through the brightest pixel of a row
    # profile and the minimum adjustment, that pixel's intensity before the
    # adjustment): with the axes linked by it the two curves lie on each other.
    if (top_a > 0 && top_b > 0) {
        divisor = top_a / top_b
        set yrange [0:*]
        set link y2 via y / divisor inverse y * divisor
        set y2tics 0.2 format "%.1f"
    }
    plot data using 1:(shown($2)) with lines lw 2 title "Intensity", \
         data using 1:(shown($3)) axes x1y2 with lines dt 2 lw 1.5 title "Normalised intensity"
} else {
    if (has_intensity) {
        set ylabel "Intensity"
        plot data using 1:(shown($2)) with lines lw 2 title "Intensity"
    } else {
        set ylabel "Normalised intensity"
        plot data using 1:(shown($2)) with lines lw 2 title "Normalised intensity"
    }
}
