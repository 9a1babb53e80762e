# Plots a lumeter profile report in table form as a PNG: intensity and
# normalised intensity against column or row number, titled with the image
# file name from the report's header. Any of the three table contents works
# (intensity, normalised intensity, or both).
#
#   gnuplot -c examples/plot-profile.gp REPORT OUT.png

if (ARGC < 2) {
    print "usage: gnuplot -c plot-profile.gp REPORT OUT.png"
    exit
}
report = ARG1
output = ARG2

# The header: "Image file name: ...", then the table's heading line.
image = system(sprintf("sed -n 's/^Image file name: //p' '%s' | head -n 1", report))
heading = system(sprintf("grep -m 1 -E '^(Column|Row) Number' '%s'", report))
if (strlen(heading) == 0) {
    print sprintf("%s: no table found (answer n to the Mathematica question)", report)
    exit
}
axis = (heading[1:3] eq "Row") ? "Row" : "Column"
profile = (axis eq "Row") ? "row" : "column"
has_intensity = strstrt(heading, "\tIntensity") > 0
has_normalised = strstrt(heading, "Normalised") > 0

set terminal pngcairo size 900,480 enhanced font "sans,11"
set output output
set title sprintf("%s: %s profile", image, profile) noenhanced
set xlabel sprintf("%s number", axis)
set grid
set key top right
set autoscale xfix
# Not-a-number (the 0/0 of a picture without contrast, "-nan" or "nan" as
# the platform's printf spells it) and infinities ("inf", "-inf") are missing
# values: the curve goes on over them.
set datafile missing NaN
shown(v) = (abs(v) <= 1.7976931348623157e308) ? v : NaN

if (has_intensity && has_normalised) {
    set ylabel "Intensity"
    set y2label "Normalised intensity"
    set ytics nomirror
    set y2tics
    # Normalised values are the intensities over their greatest one: with the
    # axes linked that way the two curves lie on each other.
    stats report using 2 nooutput
    if (STATS_max > 0) {
        set yrange [0:*]
        set link y2 via y / STATS_max inverse y * STATS_max
        set y2tics 0.2 format "%.1f"
    }
    plot report using 1:(shown($2)) with lines lw 2 title "Intensity", \
         report using 1:(shown($3)) axes x1y2 with lines dt 2 lw 1.5 title "Normalised intensity"
} else {
    if (has_intensity) {
        set ylabel "Intensity"
        plot report using 1:(shown($2)) with lines lw 2 title "Intensity"
    } else {
        set ylabel "Normalised intensity"
        plot report using 1:(shown($2)) with lines lw 2 title "Normalised intensity"
    }
}
