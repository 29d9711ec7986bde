/* A drag source for the window's tests: a small window at the given place
 * whose whole area drags the given paths as text/uri-list, the way a file
 * manager does.  ziehquelle X Y PATH...  */
#include <gtk/gtk.h>
#include <stdlib.h>

static char** uris;

static void daten_geben(GtkWidget* w, GdkDragContext* ctx, GtkSelectionData* daten, guint info, guint zeit,
                        gpointer p) {
    (void)w; (void)ctx; (void)info; (void)zeit; (void)p;
    gtk_selection_data_set_uris(daten, uris);
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 4) return 2;
    uris = g_new0(char*, argc - 2);
    for (int i = 3; i < argc; ++i) uris[i - 3] = g_filename_to_uri(argv[i], NULL, NULL);

    GtkWidget* fenster = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(fenster), "ziehquelle");
    gtk_window_set_decorated(GTK_WINDOW(fenster), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(fenster), 200, 200);
    gtk_window_move(GTK_WINDOW(fenster), atoi(argv[1]), atoi(argv[2]));
    GtkWidget* flaeche = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(fenster), flaeche);
    static const GtkTargetEntry ziele[] = {{(gchar*)"text/uri-list", 0, 0}};
    gtk_drag_source_set(flaeche, GDK_BUTTON1_MASK, ziele, 1, GDK_ACTION_COPY);
    g_signal_connect(flaeche, "drag-data-get", G_CALLBACK(daten_geben), NULL);
    g_signal_connect(fenster, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(fenster);
    gtk_main();
    return 0;
}
