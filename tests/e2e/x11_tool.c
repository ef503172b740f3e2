/* What the end-to-end tests need of the X server that stock tools do not
 * give without a window manager:
 *   x11_tool list                  one line per top-level window:
 *                                  id pid mapped x y width height name
 *   x11_tool close ID              asks the window to close, as a title bar would
 *   x11_tool move ID X Y W H       moves and resizes the window
 *   x11_tool class ID              prints the window's WM_CLASS: name, a tab, class
 *   x11_tool paints ID             prints "ready" once it watches the window,
 *                                  then "paint" each time something was drawn
 *                                  in it; ends when its input closes
 *   x11_tool primary               prints the PRIMARY selection as UTF-8 text
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <poll.h>
#include <unistd.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static long window_pid(Display *d, Window w) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char *data = NULL;
  long pid = -1;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format, &n,
                         &after, &data) == Success && data && n == 1) {
    pid = (long)*(unsigned long *)data;
  }
  if (data) XFree(data);
  return pid;
}

static void print_name(Display *d, Window w) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char *data = NULL;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 4096, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &n, &after, &data) == Success &&
      data) {
    fwrite(data, 1, n, stdout);
    XFree(data);
  }
}

/* A window may go away between listing and reading it; Xlib's default
 * handler would end the tool for that BadWindow. */
static int ignore_error(Display *d, XErrorEvent *e) {
  (void)d;
  (void)e;
  return 0;
}

/* Damage reports come one per drawing burst: each is answered by taking the
 * damage away again, which asks for the next one. */
static int watch_paints(Display *d, Window w) {
  int event_base, error_base;
  if (!XDamageQueryExtension(d, &event_base, &error_base)) {
    fprintf(stderr, "no DAMAGE extension\n");
    return 2;
  }
  Damage damage = XDamageCreate(d, w, XDamageReportNonEmpty);
  XSync(d, False);
  printf("ready\n");
  fflush(stdout);
  struct pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == event_base + XDamageNotify) {
        XDamageSubtract(d, damage, None, None);
        printf("paint\n");
        fflush(stdout);
      }
    }
    if (poll(fds, 2, -1) < 0) break;
    if (fds[1].revents) break;
  }
  XDamageDestroy(d, damage);
  XCloseDisplay(d);
  return 0;
}

/* The text a program last selected, asked of it as any X client would ask. */
static int print_primary(Display *d, Window root) {
  Window w = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
  Atom property = XInternAtom(d, "X11_TOOL_SELECTION", False);
  XConvertSelection(d, XA_PRIMARY, XInternAtom(d, "UTF8_STRING", False), property, w, CurrentTime);
  XFlush(d);
  for (int waited = 0; waited < 5000; waited += 10) {
    XEvent e;
    if (!XCheckTypedWindowEvent(d, w, SelectionNotify, &e)) {
      usleep(10000);
      continue;
    }
    if (e.xselection.property == None) break;
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char *data = NULL;
    if (XGetWindowProperty(d, w, property, 0, 1 << 20, False, AnyPropertyType, &type, &format, &n, &after, &data) ==
            Success &&
        data) {
      fwrite(data, 1, n, stdout);
      XFree(data);
      XCloseDisplay(d);
      return 0;
    }
    break;
  }
  fprintf(stderr, "no PRIMARY selection\n");
  XCloseDisplay(d);
  return 1;
}

int main(int argc, char **argv) {
  XSetErrorHandler(ignore_error);
  Display *d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "no display\n");
    return 2;
  }
  Window root = DefaultRootWindow(d);
  if (argc == 2 && strcmp(argv[1], "list") == 0) {
    Window r, parent, *children = NULL;
    unsigned int count = 0;
    XQueryTree(d, root, &r, &parent, &children, &count);
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, children[i], &a)) continue;
      printf("%lu %ld %d %d %d %d %d ", children[i], window_pid(d, children[i]), a.map_state == IsViewable, a.x, a.y,
             a.width, a.height);
      print_name(d, children[i]);
      printf("\n");
    }
    if (children) XFree(children);
  } else if (argc == 3 && strcmp(argv[1], "close") == 0) {
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = strtoul(argv[2], NULL, 10);
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
  } else if (argc == 7 && strcmp(argv[1], "move") == 0) {
    XMoveResizeWindow(d, strtoul(argv[2], NULL, 10), atoi(argv[3]), atoi(argv[4]), (unsigned)atoi(argv[5]),
                      (unsigned)atoi(argv[6]));
  } else if (argc == 3 && strcmp(argv[1], "class") == 0) {
    XClassHint hint = {NULL, NULL};
    if (!XGetClassHint(d, strtoul(argv[2], NULL, 10), &hint)) {
      fprintf(stderr, "no WM_CLASS\n");
      return 1;
    }
    printf("%s\t%s\n", hint.res_name, hint.res_class);
    XFree(hint.res_name);
    XFree(hint.res_class);
  } else if (argc == 3 && strcmp(argv[1], "paints") == 0) {
    return watch_paints(d, strtoul(argv[2], NULL, 10));
  } else if (argc == 2 && strcmp(argv[1], "primary") == 0) {
    return print_primary(d, root);
  } else {
    fprintf(stderr, "usage: x11_tool list | close ID | move ID X Y W H | class ID | paints ID | primary\n");
    return 2;
  }
  XSync(d, False);
  XCloseDisplay(d);
  return 0;
}
